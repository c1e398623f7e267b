/*
 * Pins the exact text that append_f32_text gives for 32-bit floats and f64_message_text gives for
 * doubles. Both tests walk a table of values and compare whole strings, so a change of digits or
 * layout fails the row it touches. The two formatters switch to exponent form at different
 * magnitudes, so each has its own table.
 */
#include "json/json_number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumetra {
namespace {

std::string f32_text(float value) {
  std::string out;
  append_f32_text(out, value);
  return out;
}

TEST(F32Text, IsTheShortestTextThatReadsBackInTheWritersLayout) {
  struct Case {
    float value;
    const char* text;
  };
  // The pairs 1e-6f/1e-7f and 1e12f/1e13f straddle the switch to exponent form. NaN and the
  // infinities become null because JSON has no number for them.
  const Case cases[] = {
      {0.1f, "0.1"},
      {0.2f, "0.2"},  // the 32-bit digits, not those of its widening (0.20000000298…)
      {0.75f, "0.75"},
      {0.02f, "0.02"},
      {1.0f, "1.0"},
      {2.0f, "2.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {-1.5f, "-1.5"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {123456.79f, "123456.79"},
      {16777216.0f, "16777216.0"},
      {3.4e38f, "3.4e38"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32_text(c.value), c.text) << c.text;
}

TEST(F64MessageText, NamesFloatsPlainInItsRangeAndInExponentFormOutside) {
  struct Case {
    double value;
    const char* text;
  };
  // Exponents start sooner for small values than in the f32 table: 1e-6 is written as such here
  // but as 0.000001 there. At the large end 1e15 is still plain.
  const Case cases[] = {
      {5.0, "5.0"},
      {0.25, "0.25"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e300, "1e300"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {0.1, "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64_message_text(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace lumetra
