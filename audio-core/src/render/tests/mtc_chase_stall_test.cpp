// MTC chase through the real parser and output callback on a controlled clock. An independent source
// sends quarter frames at 25 fps as the MIDI standard times them; a stall holds back either the
// input (the MIDI layer's thread) or the output callback (the render thread, whose late buffers then
// go out in a burst), and the follow error is read from every buffer against the source's position
// at the time that buffer plays.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "mtc/mtc_assembler.hpp"
#include "mtc/tests/mtc_reference.hpp"
#include "render/tests/render_rig.hpp"

namespace lumetra {
namespace {

constexpr double kFps = 25.0;
constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 256;
constexpr double kBlockSeconds = kBlock / kRate;
constexpr std::uint64_t kIn = 48000;
constexpr std::uint64_t kStartFrames = 90000;  // 01:00:00:00, at IN
constexpr double kBurstGapSeconds = 50e-6;   // between the buffers of a burst

std::atomic<std::uint64_t> controlled_now{0};
std::uint64_t controlled_clock(const SharedTimecode&) noexcept { return controlled_now.load(); }
void set_now(double seconds) { controlled_now = 1'000'000'000 + static_cast<std::uint64_t>(seconds * 1e9); }

enum class Held { Input, Output };

struct Stall {
  Held held;
  double at;  // seconds since the source started
  double ms;
};

bool in_stall(const std::vector<Stall>& stalls, Held held, double t, double& until) {
  for (const Stall& s : stalls) {
    if (s.held == held && t >= s.at && t < s.at + s.ms / 1000) {
      until = s.at + s.ms / 1000;
      return true;
    }
  }
  return false;
}

// Quarter frame q (from 0) of the source: sent at q / 100 s, each cycle of eight starting on an even
// frame, as the standard lays them out.
test::MidiMessage source_quarter(std::uint64_t q) {
  const std::uint64_t frame = kStartFrames + 2 * (q / 8);
  const test::Smpte time{1, static_cast<int>(frame / 90000), static_cast<int>(frame / 1500 % 60),
                         static_cast<int>(frame / 25 % 60), static_cast<int>(frame % 25)};
  return test::reference_quarter_frame(time, static_cast<int>(q % 8));
}

// The follow error (clip minus source, in timecode frames) of every buffer, by the time it plays; NaN
// for a buffer that did not play.
struct FollowError {
  double playsAt;
  double frames;
};

std::vector<FollowError> chase_through(const std::vector<Stall>& stalls, double seconds) {
  RenderConfig config = test::unity_config();
  config.chase = ChaseMode::Mtc;
  config.rate = 1;
  config.offsetFrames = kStartFrames;
  config.relativeToIn = true;
  config.timeoutMs = 500;
  test::RenderRig rig(config, 1);
  rig.state->clock = controlled_clock;
  MtcAssembler parser{.timecode = rig.timecode};
  parser.clock = controlled_clock;
  set_now(0);
  rig.push(test::load(test::constant_source(kIn + static_cast<std::size_t>((seconds + 2) * kRate), 0.5f),
                      {kIn, kIn + static_cast<std::uint64_t>((seconds + 2) * kRate), 0, 0}));
  rig.push(test::command(EngineCommandKind::Play));

  std::vector<FollowError> errors;
  std::uint64_t q = 0;
  double callbackAt = 0;
  for (std::size_t k = 0; k * kBlockSeconds < seconds; ++k) {
    const double playsAt = k * kBlockSeconds;
    double until = 0;
    callbackAt = std::max(playsAt, callbackAt + kBurstGapSeconds);
    if (in_stall(stalls, Held::Output, callbackAt, until)) callbackAt = until;
    // What reached the input by then, each message stamped when it was delivered.
    for (;; ++q) {
      double deliveredAt = q / (4 * kFps);
      if (in_stall(stalls, Held::Input, deliveredAt, until)) deliveredAt = until;
      if (deliveredAt > callbackAt) break;
      set_now(deliveredAt);
      parse_mtc_message(parser, source_quarter(q));
    }
    set_now(callbackAt);
    const double clip = kStartFrames + (rig.state->voice.position - kIn) / kRate * kFps;
    errors.push_back({playsAt, rig.state->voice.playing ? clip - (kStartFrames + playsAt * kFps) : NAN});
    rig.f32(kBlock);
  }
  return errors;
}

TEST(MtcChaseStall, AfterEachStallTheFollowErrorReturnsBelowHalfAFrameWithinTenFrames) {
  const std::vector<Stall> stalls = {
      {Held::Output, 1.003, 20}, {Held::Output, 2.011, 35}, {Held::Output, 3.027, 50}, {Held::Output, 4.041, 65},
      {Held::Output, 5.006, 80}, {Held::Output, 6.019, 45}, {Held::Output, 7.033, 72}, {Held::Input, 8.004, 20},
      {Held::Input, 9.013, 45}, {Held::Input, 10.028, 63}, {Held::Input, 11.007, 80},
  };
  constexpr double kSeconds = 12.0;
  const std::vector<FollowError> errors = chase_through(stalls, kSeconds);
  ASSERT_FALSE(errors.empty());
  // Settled from the lock at the start, and from ten frames after each stall until the next.
  std::vector<std::pair<double, double>> settled = {{0.4, stalls.front().at}};
  for (std::size_t i = 0; i < stalls.size(); ++i) {
    const double from = stalls[i].at + stalls[i].ms / 1000 + 10 / kFps;
    settled.push_back({from, i + 1 < stalls.size() ? stalls[i + 1].at : kSeconds});
  }
  for (const auto& [from, to] : settled) {
    double worst = 0;
    for (const FollowError& e : errors) {
      if (e.playsAt >= from && e.playsAt < to) worst = std::isnan(e.frames) ? INFINITY : std::max(worst, std::fabs(e.frames));
    }
    EXPECT_LT(worst, 0.5) << "from " << from << " s to " << to << " s the follow error reached " << worst
                          << " frames";
  }
}

}  // namespace
}  // namespace lumetra
