#include <gtest/gtest.h>

#include "audio/stream_warning.hpp"

namespace lumetra {
namespace {

TEST(DeviceFailureWarning, TellsAFailedDeviceFromAHarmlessWarning) {
  struct Case {
    const char* text;
    bool failure;
  };
  const Case cases[] = {
      {"RtApiPulse::callbackEvent: audio write error, Connection terminated.", true},
      {"RtApiPulse::callbackEvent: audio read error, Connection terminated.", true},
      {"RtApiPulse::callbackEvent(): the stream is closed ... this shouldn't happen!", true},
      {"RtApiAlsa::callbackEvent: audio write error, underrun.", false},
      {"RtApiAlsa::callbackEvent: error preparing device after underrun, No such device.", true},
      {"RtApiAlsa::callbackEvent: error preparing device after overrun, No such device.", true},
      {"RtApiAlsa::callbackEvent: error, current state is DISCONNECTED, No such device.", true},
      {"RtApiAlsa::callbackEvent: audio write error, Input/output error.", true},
      {"RtApiAlsa::callbackEvent: audio read error, Input/output error.", true},
      {"RtApiAlsa::getDeviceInfo: snd_pcm_open error for device (hw:0,0), Device or resource busy.", false},
      {"RtApiPulse::probeDeviceOpen: unsupported sample rate.", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_device_failure_warning(c.text), c.failure) << c.text;
  }
}

}  // namespace
}  // namespace lumetra
