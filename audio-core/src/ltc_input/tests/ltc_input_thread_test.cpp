// The LTC input thread on the offline audio host: its start-up reports and one capture session.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "borrowed_host.hpp"
#include "ltc_input/ltc_input_thread.hpp"
#include "ltc_signal.hpp"
#include "offline_host/offline_audio_host.hpp"
#include "timecode/rate_table.hpp"

namespace lumetra::test {
namespace {

// The device has an input side only and a fixed 48 kHz rate, so a case varies just its name,
// channel count and sample format.
OfflineDevice input_device(std::string name, std::uint16_t channels, SampleFormat format = SampleFormat::F32) {
  OfflineDevice device;
  device.name = std::move(name);
  device.input = DeviceConfig{channels, 48000, format};
  return device;
}

TimecodeSettings ltc_settings(std::string device, std::uint16_t channel) {
  TimecodeSettings settings;
  settings.ltcInput = std::move(device);
  settings.ltcInputChannel = channel;
  settings.rate = kRate25;
  return settings;
}

std::shared_ptr<SharedTimecode> fresh_timecode() {
  return std::make_shared<SharedTimecode>(std::chrono::steady_clock::now());
}

TEST(LtcInputThread, start_up_failures_report_their_text_and_leave_no_stream) {
  struct Case {
    const char* name;
    std::vector<OfflineDevice> devices;
    std::optional<std::string> listError;
    TimecodeSettings settings;
    std::string report;
  };
  // Each of these devices fails at one step of the start: reading the configuration, building the
  // stream, starting it, or reading the name. The last one is a pure output that shares the wanted
  // name.
  OfflineDevice broken = input_device("Line In", 2);
  broken.configError = "The requested device is no longer available. For example, it has been unplugged.";
  OfflineDevice unbuildable = input_device("Line In", 2);
  unbuildable.buildError = "The requested stream configuration is not supported by the device.";
  OfflineDevice unstartable = input_device("Line In", 2);
  unstartable.startError = "A backend-specific error has occurred: device busy";
  OfflineDevice unnamed = input_device("Line In", 2);
  unnamed.nameError = "name unavailable";
  OfflineDevice outputOnly;
  outputOnly.name = "Line In";
  outputOnly.output = DeviceConfig{2, 48000, SampleFormat::F32};

  // Reports are compared in full because they are the text shown to the operator. The two list
  // errors show that the backend prefix is added to bare text but not doubled. "Line in" differs
  // from "Line In" only in case and must not match. Channels count from zero, so channel 2 of a
  // two-channel device is out of range.
  const std::vector<Case> cases = {
      {"device list unavailable", {input_device("Line In", 2)}, "A backend-specific error has occurred: no server",
       ltc_settings("Line In", 0), "A backend-specific error has occurred: no server"},
      {"device list unavailable, bare text", {input_device("Line In", 2)}, "no server", ltc_settings("Line In", 0),
       "A backend-specific error has occurred: no server"},
      {"no such device", {input_device("Line In", 2)}, {}, ltc_settings("Line in", 0),
       "LTC 输入设备不存在或名称不唯一"},
      {"two devices of that name", {input_device("Line In", 2), input_device("Line In", 1)}, {},
       ltc_settings("Line In", 0), "LTC 输入设备不存在或名称不唯一"},
      {"an unreadable name and an output do not count", {unnamed, outputOnly}, {}, ltc_settings("Line In", 0),
       "LTC 输入设备不存在或名称不唯一"},
      {"default configuration unavailable", {broken}, {}, ltc_settings("Line In", 0),
       "The requested device is no longer available. For example, it has been unplugged."},
      {"channel 2 of two", {input_device("Line In", 2)}, {}, ltc_settings("Line In", 2), "LTC 输入通道超出声卡通道数"},
      {"64-bit float input", {input_device("Line In", 2, SampleFormat::F64)}, {}, ltc_settings("Line In", 0),
       "LTC input unsupported format: f64"},
      {"24-bit input", {input_device("Line In", 2, SampleFormat::I24)}, {}, ltc_settings("Line In", 0),
       "LTC input unsupported format: i24"},
      {"stream cannot be built", {unbuildable}, {}, ltc_settings("Line In", 0),
       "The requested stream configuration is not supported by the device."},
      {"stream cannot be started", {unstartable}, {}, ltc_settings("Line In", 0),
       "A backend-specific error has occurred: device busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfflineAudioHost host(c.devices, std::nullopt);
    host.set_list_error(c.listError);
    auto started = start_ltc_input_thread(c.settings, fresh_timecode(), borrow(host));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.report);
    // The count is read as soon as the start returns, with no join in between, so a stream that
    // was built but could not start must be released before the failure is reported.
    EXPECT_EQ(host.live_streams(), 0u);
  }
}

TEST(LtcInputThread, a_host_that_cannot_be_made_reports_its_text) {
  // The factory fails before there is a host to ask for devices, and its text must come back
  // unchanged.
  auto started = start_ltc_input_thread(ltc_settings("Line In", 0), fresh_timecode(),
                                        []() -> std::expected<std::unique_ptr<AudioHost>, std::string> {
                                          return std::unexpected("no audio service");
                                        });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no audio service");
}

TEST(LtcInputThread, captures_the_chosen_channel_until_stopped) {
  // The wanted device is second in the list, so taking the first input would open the wrong one.
  OfflineAudioHost host({input_device("Mic", 1), input_device("Line In", 2, SampleFormat::I16)}, std::nullopt);
  auto timecode = fresh_timecode();
  timecode->inputFault.store(true);  // an earlier fault is cleared by the start
  std::string threadName;
  // The factory runs on the input thread, which lets it read that thread's own name; 16 bytes hold
  // the 15-character limit and the terminator. The string is read only after the start has
  // returned, when the thread has already reported.
  AudioHostFactory factory = [&]() -> std::expected<std::unique_ptr<AudioHost>, std::string> {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    threadName = name;
    return std::make_unique<BorrowedHost>(host);
  };
  auto started = start_ltc_input_thread(ltc_settings("Line In", 1), timecode, factory);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(threadName, "lumetra-ltc-in");
  EXPECT_FALSE(timecode->inputFault.load());
  EXPECT_EQ(host.live_streams(), 1u);

  const std::vector<float> ltc = libltc_signal(48000, kRate25, 90000, 6, -6.0);
  std::vector<std::int16_t> block;
  // Interleaves silence on channel 0 with LTC on channel 1, so reading the wrong channel would
  // publish nothing.
  for (float s : ltc) {
    block.push_back(0);
    block.push_back(static_cast<std::int16_t>(s * 32767.0f));
  }
  ASSERT_TRUE(host.capture(block));
  const TimecodeInputReading slot = read_timecode_slot(timecode->ltc);
  // Six words are sent and the sixth stays open, so five are published and the last is 90000 + 4.
  EXPECT_EQ(slot.messages, 5u);
  EXPECT_EQ(slot.frames, 90004u);
  EXPECT_EQ(slot.rate, kRate25);
  EXPECT_TRUE(slot.rolling);
  // The counter advances once per sample frame, not per interleaved value: six words of 1920
  // samples give 11520, while the block holds 23040 values.
  EXPECT_EQ(timecode->inputSamples.load(), ltc.size());

  // Stopping joins the thread, so the stream count below is read after the thread has ended.
  stop_ltc_input_thread(*started);
  EXPECT_FALSE(started->thread.joinable());
  EXPECT_EQ(host.live_streams(), 0u);
}

TEST(LtcInputThread, dropping_every_stop_sender_also_ends_the_thread) {
  OfflineAudioHost host({input_device("Line In", 2)}, std::nullopt);
  auto started = start_ltc_input_thread(ltc_settings("Line In", 0), fresh_timecode(), borrow(host));
  ASSERT_TRUE(started) << started.error();
  // The thread is moved out first because destroying a joinable std::thread terminates the
  // program. The stop sender stays behind and is destroyed with the inner scope.
  std::thread thread = std::move(started->thread);
  { StartedLtcInput gone = std::move(*started); }
  started = std::unexpected("moved");  // the only sender is gone: the channel is closed
  // No stop message was sent, so this join returns only if the closed channel alone ends the
  // thread's wait; otherwise the test hangs here.
  thread.join();
  EXPECT_EQ(host.live_streams(), 0u);
}

}  // namespace
}  // namespace lumetra::test
