/*
 * Checks how parsed JSON values turn into typed C++ values, and the exact wording when they don't.
 * Text goes through parse_json_value first, then a read_..._value function accepts it or returns
 * an error string. The last test adds the argument layer, where read_arg and read_optional_arg
 * look up a key and prefix the reader's error with the argument and command names.
 */
#include "json/json_value_readers.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "json/command_args.hpp"
#include "json/json_cursor.hpp"

namespace lumetra {
namespace {

// A parse failure is recorded and a default JsonValue returned, so the test runs on instead of
// dereferencing an empty result.
JsonValue parsed(std::string_view text) {
  auto value = parse_json_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : JsonValue{};
}

// Returns the reader's error text. If the reader accepts the value, the placeholder makes the
// caller's comparison fail too, and error() is not called on a result that has none.
template <class Reader>
std::string refusal(Reader reader, std::string_view text) {
  auto result = reader(parsed(text));
  EXPECT_FALSE(result.has_value()) << text;
  return result ? std::string("(accepted)") : result.error();
}

TEST(JsonValueReaders, RefuseWrongKindsAndRangesWithTheReadersTexts) {
  EXPECT_EQ(refusal(read_u8_value, "5.0"), "invalid type: floating point `5.0`, expected u8");
  EXPECT_EQ(refusal(read_u8_value, "256"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(refusal(read_u8_value, "-1"), "invalid value: integer `-1`, expected u8");
  // Integers have no negative zero, so `-0` counts as floating point and is refused by kind, not
  // by range.
  EXPECT_EQ(refusal(read_u8_value, "-0"), "invalid type: floating point `-0.0`, expected u8");
  EXPECT_EQ(refusal(read_u8_value, "\"5\""), "invalid type: string \"5\", expected u8");
  EXPECT_EQ(refusal(read_u16_value, "65536"), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(refusal(read_u32_value, "4294967296"),
            "invalid value: integer `4294967296`, expected u32");
  // 2^64 is one past the largest u64, so it is held as floating point and the error speaks of a
  // wrong type. 4294967296 above still fits an integer and is therefore a wrong value.
  EXPECT_EQ(refusal(read_u64_value, "18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e19`, expected u64");
  // A whole value does not help: the exponent alone makes the number floating point.
  EXPECT_EQ(refusal(read_u64_value, "1e3"), "invalid type: floating point `1000.0`, expected u64");
  EXPECT_EQ(refusal(read_bool_value, "null"), "invalid type: null, expected a boolean");
  EXPECT_EQ(refusal(read_string_value, "true"), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(refusal(read_string_value, "[]"), "invalid type: sequence, expected a string");
  EXPECT_EQ(refusal(read_f32_value, "{}"), "invalid type: map, expected f32");
  EXPECT_EQ(refusal(read_optional_u32_value, "-5"), "invalid value: integer `-5`, expected u32");
  EXPECT_EQ(refusal(read_string_list_value, "\"a\""),
            "invalid type: string \"a\", expected a sequence");
  // A bad element is reported with its own kind and the element's expected type, not the list's.
  EXPECT_EQ(refusal(read_string_list_value, "[\"a\",7]"),
            "invalid type: integer `7`, expected a string");
  // Quotes, backslashes and control bytes from the input appear escaped again inside the message.
  EXPECT_EQ(refusal(read_u8_value, R"("a\"b\\\n\u0001")"),
            R"(invalid type: string "a\"b\\\n\u0001", expected u8)");
}

TEST(JsonValueReaders, ConvertEveryNumberKindToFloats) {
  EXPECT_EQ(*read_f32_value(parsed("1")), 1.0f);
  EXPECT_EQ(*read_f32_value(parsed("-3")), -3.0f);
  EXPECT_EQ(*read_f32_value(parsed("0.1")), 0.1f);
  // 1e39 lies beyond the largest float, about 3.4e38, and reads as infinity rather than as an
  // error.
  EXPECT_TRUE(std::isinf(*read_f32_value(parsed("1e39"))));
  EXPECT_TRUE(std::isinf(*read_f32_value(parsed("-1e39"))));
  EXPECT_EQ(*read_f32_value(parsed("3.4028235e38")), 3.4028235e38f);
  EXPECT_EQ(*read_f64_value(parsed("18446744073709551615")), 18446744073709551615.0);
  // The outer dereference unwraps a successful result; the value inside is the empty optional that
  // null stands for.
  EXPECT_EQ(*read_optional_string_value(parsed("null")), std::nullopt);
  EXPECT_EQ(*read_optional_u32_value(parsed("48000")), 48000u);
}

TEST(CommandArgs, WrapMissingAndUnreadableArgumentsForTheCommand) {
  auto args = std::get<JsonObject>(parsed(R"({"path":"/a","frame":null,"id":-1})").data);
  EXPECT_EQ(*read_arg(args, "import_audio", "path", read_string_value), "/a");
  // The key is absent, so the inner text is the missing-key message and the command is named
  // twice.
  EXPECT_EQ(read_arg(args, "apply_settings", "settings", read_string_value).error(),
            "invalid args `settings` for command `apply_settings`: command apply_settings "
            "missing required key settings");
  EXPECT_EQ(
      read_arg(args, "launch_cue", "id", read_u64_value).error(),
      "invalid args `id` for command `launch_cue`: invalid value: integer `-1`, expected u64");
  // A null value (`frame`) and an absent key (`value`) both succeed with an empty optional.
  EXPECT_EQ(*read_optional_arg(args, "transport", "frame", read_u64_value), std::nullopt);
  EXPECT_EQ(*read_optional_arg(args, "transport", "value", read_f32_value), std::nullopt);
  // Optional covers only null or absent: a present value of the wrong kind is still an error.
  EXPECT_EQ(
      read_optional_arg(args, "transport", "path", read_u64_value).error(),
      "invalid args `path` for command `transport`: invalid type: string \"/a\", expected u64");
}

}  // namespace
}  // namespace lumetra
