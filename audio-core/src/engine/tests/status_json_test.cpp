/*
 * Pins the JSON text of the status records. Each test fills a record by hand, hands it to a writer
 * and compares the writer's text, so key order, escaping and null are all part of what is checked.
 */
#include "engine/status_json.hpp"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(StatusJson, OutputStatusKeysInOrderWithNullForTheDefaultBuffer) {
  JsonWriter writer;
  write_output_status(writer, OutputStatus{.cueId = 3,
                                           .frame = 48000,
                                           .playing = true,
                                           .callbacks = 10,
                                           .peak = 0.5f,
                                           .fault = false,
                                           .device = "Speakers \"A\"",
                                           .outputRate = 48000,
                                           .outputChannels = 2,
                                           .bufferFrames = std::nullopt});
  // The whole text is compared, so a renamed, added or reordered key fails here. The quotes in the
  // device name must come out escaped.
  EXPECT_EQ(writer.out, R"({"cueId":3,"frame":48000,"playing":true,"callbacks":10,"peak":0.5,"fault":false,)"
                        R"("device":"Speakers \"A\"","outputRate":48000,"outputChannels":2,"bufferFrames":null})");
  // A fresh writer, so the search sees this record alone. The closing brace in the searched text
  // also pins the buffer size as the last key.
  JsonWriter fixed;
  write_output_status(fixed, OutputStatus{.bufferFrames = 256});
  EXPECT_NE(fixed.out.find(R"("bufferFrames":256})"), std::string::npos);
}

TEST(StatusJson, TimecodeInputStatusWritesTheRateByName) {
  JsonWriter writer;
  write_timecode_input_status(writer, TimecodeInputStatus{.address = "00:01:00;02",
                                                          .rate = 2,
                                                          .frames = 1800,
                                                          .messages = 7,
                                                          .locked = true,
                                                          .rolling = false,
                                                          .ageMs = 12});
  // The numeric rate 2 is written as the name "F2997", while `locked` and `rolling` differ so that
  // swapping the two would show.
  EXPECT_EQ(
      writer.out,
      R"({"address":"00:01:00;02","rate":"F2997","frames":1800,"messages":7,"locked":true,"rolling":false,"ageMs":12})");
}

}  // namespace
}  // namespace lumetra
