// A PulseAudio server killed again and again while the output and an LTC input run on it, with the
// output reopened at once each time as the settings page's apply does it: nothing may crash, hang or
// touch a stream that was released. On the PulseAudio API, and on ALSA through PulseAudio's plugin,
// where every cycle of both streams raises warnings while the output is released. Run under
// AddressSanitizer by scripts/stress-pulse-kill.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <random>
#include <thread>

#include "engine/engine_start.hpp"
#include "pulse_rig.hpp"

namespace lumetra {
namespace {

using namespace std::chrono_literals;

int rounds() {
  const char* value = std::getenv("LUMETRA_PULSE_KILL_ROUNDS");
  return value == nullptr ? 20 : std::max(1, std::atoi(value));
}

struct KillCase {
  const char* api;
  const char* ltc_input;  // the server's monitor, as each API names it
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.api; }

Settings with_ltc_input(const KillCase& c) {
  Settings settings = default_settings();
  settings.timecode.ltcInput = c.ltc_input;
  return settings;
}

template <typename Done>
bool wait_until(std::chrono::milliseconds timeout, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class PulseServerKilled : public testing::TestWithParam<KillCase> {};

INSTANTIATE_TEST_SUITE_P(OnEachApi, PulseServerKilled,
                         testing::Values(KillCase{"pulse", "Monitor of Null Output"}, KillCase{"alsa", "default"}),
                         [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.api); });

TEST_P(PulseServerKilled, RoundsOfAKilledServerWhileTheOutputIsReopenedNeverCrashOrHang) {
  setenv("LUMETRA_AUDIO_API", GetParam().api, 1);
  const Settings settings = with_ltc_input(GetParam());
  std::mt19937 random(26);
  const char* outer = std::getenv("PULSE_SERVER");
  const std::string previous_server = outer == nullptr ? "" : outer;
  for (int round = 0, total = rounds(); round < total; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::PulseServer server;
    REQUIRE_PULSE(server);
    server.use();
    std::optional<EngineHandle> engine;
    {
      auto started = start_output_engine(settings, true);
      ASSERT_TRUE(started) << started.error();
      ASSERT_TRUE(started->ltcInputThread) << "the LTC input runs";
      engine.emplace(std::move(*started));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    const std::string address = server.address();
    server.kill();
    // The kill hands PULSE_SERVER back to the run's own server; the reopen must find only the dead one.
    setenv("PULSE_SERVER", address.c_str(), 1);
    // Half the rounds reopen while the streams are still finding out, half once the output has faulted.
    if (round % 2 == 1) {
      EXPECT_TRUE(wait_until(1s, [&] { return read_output_status(*engine).fault; })) << "the output faults";
    }
    stop_output_engine(engine);
    auto reopened = start_output_engine(settings, true);
    EXPECT_FALSE(reopened) << "no server to open on";
  }
  if (previous_server.empty()) unsetenv("PULSE_SERVER"); else setenv("PULSE_SERVER", previous_server.c_str(), 1);
  unsetenv("LUMETRA_AUDIO_API");
}

}  // namespace
}  // namespace lumetra
