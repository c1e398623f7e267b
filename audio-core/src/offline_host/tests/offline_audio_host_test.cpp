/*
 * Drives the offline host on the test's own thread: a test builds a stream, starts it, then asks
 * for each block with `render` or pushes one with `capture`, and checks what the callbacks
 * received. No test sleeps or waits for audio to arrive, because a callback has finished by the
 * time the call that triggers it returns. The faults set on a device or on the host must come back
 * word for word from the call they belong to.
 */
#include "offline_host/offline_audio_host.hpp"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

// Device 0 only plays and device 1 only captures, and the tests rely on these ids. The host holds
// a mutex and so cannot be moved; returning the temporary directly builds it in the caller's
// variable.
OfflineAudioHost two_devices() {
  return OfflineAudioHost({
      OfflineDevice{.name = "Out",
                    .output = DeviceConfig{2, 48000, SampleFormat::I16},
                    .outputRanges = {ConfigRange{2, SampleFormat::I16, 44100, 96000}}},
      OfflineDevice{.name = "In",
                    .input = DeviceConfig{1, 44100, SampleFormat::F32},
                    .nameError = "A backend-specific error has occurred: no name"},
  });
}

TEST(OfflineAudioHost, ListsDevicesByDirectionAndPassesItsFaultTextsOn) {
  OfflineAudioHost host = two_devices();
  ASSERT_EQ(host.output_devices()->size(), 1u);
  ASSERT_EQ(host.input_devices()->size(), 1u);
  EXPECT_EQ(host.default_output_device()->value().id, 0u);
  EXPECT_EQ(*host.device_name(AudioDevice{0}), "Out");
  EXPECT_EQ(host.device_name(AudioDevice{1}).error(), "A backend-specific error has occurred: no name");
  // Device 1 has no output configuration and no `configError`, so this text is the host's own and
  // not one handed in by the test.
  EXPECT_EQ(host.default_output_config(AudioDevice{1}).error(),
            "The requested stream type is not supported by the device.");
  EXPECT_EQ(host.default_input_config(AudioDevice{1})->sample_rate, 44100u);
  EXPECT_EQ(host.supported_output_configs(AudioDevice{0})->front().max_rate, 96000u);
  host.set_list_error("A backend-specific error has occurred: enumeration failed");
  EXPECT_EQ(host.output_devices().error(), "A backend-specific error has occurred: enumeration failed");
  // Having no default output is a success holding an empty optional, not an error, hence the check
  // on the inner value.
  OfflineAudioHost none({}, std::nullopt);
  EXPECT_FALSE(none.default_output_device()->has_value());
}

TEST(OfflineAudioHost, RendersOnlyStartedStreamsAndNeverAReleasedOne) {
  OfflineAudioHost host = two_devices();
  int calls = 0;
  auto stream = host.build_output_stream(
      AudioDevice{0}, StreamConfig{2, 48000, 128},
      [&](std::span<std::int16_t> b) {
        ++calls;
        for (auto& s : b) s = 7;
      },
      [](std::string_view) {});
  ASSERT_TRUE(stream);
  // The callback must not run here either; the final count of one call covers this.
  EXPECT_FALSE(host.render(64)) << "not started";
  ASSERT_TRUE((*stream)->start());
  EXPECT_EQ(host.wait_for_output(std::chrono::milliseconds(0))->buffer_frames, 128u);
  // 64 frames of two channels make the 128 samples compared below. The 128 in the stream
  // configuration is a buffer size in frames and does not decide the block's length.
  const auto block = host.render(64);
  ASSERT_TRUE(block);
  EXPECT_EQ(std::get<std::vector<std::int16_t>>(*block), std::vector<std::int16_t>(128, 7));
  // Destroying the stream is what takes it off the host, so nothing is left to render and the live
  // count falls to zero.
  stream->reset();
  EXPECT_FALSE(host.render(64));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(host.live_streams(), 0u);
}

TEST(OfflineAudioHost, BuildAndStartFailuresCarryTheDeviceTexts) {
  OfflineAudioHost host({OfflineDevice{.name = "Bad",
                                       .output = DeviceConfig{2, 48000, SampleFormat::F32},
                                       .buildError = "A backend-specific error has occurred: busy"},
                         OfflineDevice{.name = "Gone",
                                       .output = DeviceConfig{2, 48000, SampleFormat::F32},
                                       .startError = "the device associated with the stream is no longer available"}});
  auto silent = [](std::span<float>) {};
  // The build fails before any callback could run, so an empty configuration and an empty error
  // callback are enough.
  EXPECT_EQ(host.build_output_stream(AudioDevice{0}, {}, silent, {}).error(),
            "A backend-specific error has occurred: busy");
  auto gone = host.build_output_stream(AudioDevice{1}, {}, silent, {});
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)->start().error(), "the device associated with the stream is no longer available");
}

TEST(OfflineAudioHost, CaptureFeedsTheNewestInputStreamOfItsType) {
  OfflineAudioHost host = two_devices();
  std::vector<float> seen;
  // `host` and `seen` are declared before the stream and therefore outlive it, along with the
  // callback's reference to `seen`.
  auto stream = host.build_input_stream(
      AudioDevice{1}, StreamConfig{1, 44100, std::nullopt},
      [&](std::span<const float> b) { seen.assign(b.begin(), b.end()); }, [](std::string_view) {});
  ASSERT_TRUE(stream && (*stream)->start());
  EXPECT_FALSE(host.capture(std::vector<std::int16_t>{1, 2})) << "another sample type";
  EXPECT_TRUE(host.capture(std::vector<float>{0.5f, -0.5f}));
  EXPECT_EQ(seen, (std::vector<float>{0.5f, -0.5f}));
}

}  // namespace
}  // namespace lumetra
