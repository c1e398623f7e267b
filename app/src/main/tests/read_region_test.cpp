/*
 * Checks how a JSON value becomes a region of four u64 numbers, from an object with named members
 * or from an array in fixed order. A helper parses the text, runs the reader and flattens the
 * result or the error into one string, which a table of cases compares with the exact text
 * expected.
 */
#include <gtest/gtest.h>

#include "json/json_cursor.hpp"
#include "main/read_region.hpp"

namespace lumetra {
namespace {

std::string read(const std::string& json) {
  auto value = parse_json_value(json);
  // The separate prefix keeps a mistyped JSON literal in the table from looking like a refusal by
  // the region reader.
  if (!value) return "bad test input: " + value.error();
  auto region = read_region(*value);
  if (!region) return "error: " + region.error();
  // The same order as the array form, so `[0,48000,0,0]` comes back as "0,48000,0,0".
  return std::to_string(region->start) + "," + std::to_string(region->end) + "," + std::to_string(region->fadeIn) +
         "," + std::to_string(region->fadeOut);
}

TEST(ReadRegion, ReadsTheObjectAndTheArrayFormWithTheReadersTexts) {
  // Only form and type are checked, not sense: a start of 18446744073709551615 with an end of 1 is
  // accepted. A bad element is reported before a wrong array length, as `[0,10,-1,0,0]` shows, and
  // a bad member before a missing one, as `{"fadeOut":true}` shows. With both `start` and
  // `fadeOut` missing, `start` is named.
  struct Case {
    const char* json;
    const char* result;
  } cases[] = {
      {R"({"start":0,"end":48000,"fadeIn":0,"fadeOut":0})", "0,48000,0,0"},
      {R"([0,48000,0,0])", "0,48000,0,0"},
      {R"({"start":0,"end":10,"fadeIn":0,"fadeOut":0,"color":"x"})", "0,10,0,0"},
      {R"([18446744073709551615,1,2,3])", "18446744073709551615,1,2,3"},
      {R"([0,10,0])", "error: invalid length 3, expected struct Region with 4 elements"},
      {R"([])", "error: invalid length 0, expected struct Region with 4 elements"},
      {R"([0,10,0,0,0])", "error: invalid length 5, expected fewer elements in array"},
      {R"([0,10,-1,0,0])", "error: invalid value: integer `-1`, expected u64"},
      {R"({"start":-1,"end":10,"fadeIn":0,"fadeOut":0})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"start":1.0,"end":10,"fadeIn":0,"fadeOut":0})", "error: invalid type: floating point `1.0`, expected u64"},
      {R"({"start":0,"end":1e3,"fadeIn":0,"fadeOut":0})", "error: invalid type: floating point `1000.0`, expected u64"},
      {R"({"start":0,"end":"10","fadeIn":0,"fadeOut":0})", "error: invalid type: string \"10\", expected u64"},
      {R"({"end":10,"fadeIn":0})", "error: missing field `start`"},
      {R"({"start":0,"end":10,"fadeIn":0})", "error: missing field `fadeOut`"},
      // Members are examined in the object's sorted key order: "end" before "start".
      {R"({"start":-1,"end":-2,"fadeIn":0,"fadeOut":0})", "error: invalid value: integer `-2`, expected u64"},
      {R"({"fadeOut":true})", "error: invalid type: boolean `true`, expected u64"},
      {R"("0,10,0,0")", "error: invalid type: string \"0,10,0,0\", expected struct Region"},
      {R"(null)", "error: invalid type: null, expected struct Region"},
      {R"(7)", "error: invalid type: integer `7`, expected struct Region"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.json), c.result) << c.json;
}

}  // namespace
}  // namespace lumetra
