/*
 * Checks classify_stream_warning against a fixed table that pairs a warning text with the
 * StreamWarning kind it must give. One loop passes the rows through the classifier, and the rows
 * share no state, so their order carries no meaning. The table holds near-identical texts with
 * different kinds on purpose, which pins down the part of the wording that decides.
 */
#include <gtest/gtest.h>

#include "audio/stream_warning.hpp"

namespace lumetra {
namespace {

// The texts RtAudio 5.2's ALSA and PulseAudio callbacks raise. A short transfer of n frames reads as
// snd_strerror(n): "Success" for none, an errno text (the same as a real error's) for a few.
TEST(StreamWarningClassification, TellsAFailedDeviceAFailedTransferAndAHarmlessWarningApart) {
  struct Case {
    const char* text;
    StreamWarning kind;
  };
  constexpr auto harmless = StreamWarning::Harmless;
  constexpr auto failure = StreamWarning::DeviceFailure;
  constexpr auto transfer = StreamWarning::FailedTransfer;
  // The errno text at the end cannot decide the kind. "No such device" is a DeviceFailure after
  // "error preparing device after underrun" but Harmless after "error preparing output pcm
  // device", and "Broken pipe" counts as a failure here beside a state such as DISCONNECTED. A
  // write error is Harmless when it ends in "underrun" and a FailedTransfer when it ends in
  // "Success".
  const Case cases[] = {
      {"RtApiAlsa::callbackEvent: audio write error, underrun.",                                  harmless},
      {"RtApiAlsa::callbackEvent: error preparing device after underrun, No such device.",        failure},
      {"RtApiAlsa::callbackEvent: error preparing device after overrun, No such device.",         failure},
      {"RtApiAlsa::callbackEvent: error, current state is DISCONNECTED, Broken pipe.",            failure},
      {"RtApiAlsa::callbackEvent: error, current state is SUSPENDED, Broken pipe.",               failure},
      {"RtApiAlsa::callbackEvent(): the stream is closed ... this shouldn't happen!",             failure},
      {"RtApiPulse::callbackEvent(): the stream is closed ... this shouldn't happen!",            failure},
      {"RtApiAlsa::callbackEvent: audio write error, Input/output error.",                        transfer},
      {"RtApiAlsa::callbackEvent: audio read error, Input/output error.",                         transfer},
      {"RtApiAlsa::callbackEvent: audio write error, Success.",                                   transfer},
      {"RtApiAlsa::callbackEvent: audio read error, Success.",                                    transfer},
      {"RtApiAlsa::callbackEvent: audio read error, Operation not permitted.",                    transfer},
      {"RtApiPulse::callbackEvent: audio write error, Connection terminated.",                    transfer},
      {"RtApiPulse::callbackEvent: audio read error, Connection terminated.",                     transfer},
      {"RtApiAlsa::getDeviceInfo: snd_pcm_open error for device (hw:0,0), Device or resource busy.", harmless},
      {"RtApiAlsa::startStream: error preparing output pcm device, No such device.",              harmless},
      {"RtApiPulse::probeDeviceOpen: unsupported sample rate.",                                   harmless},
      {"",                                                                                        harmless},
  };
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run shows each
    // misjudged text.
    EXPECT_EQ(classify_stream_warning(c.text), c.kind) << c.text;
  }
}

}  // namespace
}  // namespace lumetra
