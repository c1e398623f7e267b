/*
 * Checks the JSON text built by JsonWriter in its compact and pretty layouts, and the escaping of
 * strings. One sample document is written in both layouts, so the two expected texts differ only
 * in whitespace. The later tests use parse_json_value as the counterpart, reading written text
 * back or supplying values to write.
 */
#include "json/json_writer.hpp"

#include <gtest/gtest.h>

#include "json/json_cursor.hpp"

namespace lumetra {
namespace {

void write_sample(JsonWriter& writer) {
  begin_object(writer);
  write_bool_field(writer, "on", true);
  write_u64_field(writer, "count", 18446744073709551615u);
  write_f32_field(writer, "level", 0.2f);
  write_optional_string_field(writer, "device", std::nullopt);
  write_string_list_field(writer, "empty", {});
  // The keys are passed as b, a but come out as a, b: map entries are written in key order, unlike
  // the fields, which keep call order.
  write_string_list_map_field(writer, "map", {{"b", {"x", "y"}}, {"a", {}}});
  // A bare key followed by begin_object nests an object; here it stays empty.
  write_key(writer, "nothing");
  begin_object(writer);
  end_object(writer);
  end_object(writer);
}

TEST(JsonWriter, WritesCompactTextWithoutAnyWhitespace) {
  JsonWriter writer;
  write_sample(writer);
  EXPECT_EQ(writer.out,
            R"({"on":true,"count":18446744073709551615,"level":0.2,"device":null,"empty":[],)"
            R"("map":{"a":[],"b":["x","y"]},"nothing":{}})");
}

TEST(JsonWriter, WritesPrettyTextWithTwoBlankIndents) {
  JsonWriter writer;
  // Empty lists and objects stay on one line as [] and {} even in this layout.
  writer.pretty = true;
  write_sample(writer);
  EXPECT_EQ(writer.out,
            "{\n"
            "  \"on\": true,\n"
            "  \"count\": 18446744073709551615,\n"
            "  \"level\": 0.2,\n"
            "  \"device\": null,\n"
            "  \"empty\": [],\n"
            "  \"map\": {\n"
            "    \"a\": [],\n"
            "    \"b\": [\n"
            "      \"x\",\n"
            "      \"y\"\n"
            "    ]\n"
            "  },\n"
            "  \"nothing\": {}\n"
            "}");
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControlBytes) {
  std::string out;
  append_json_string(out, "\"\\/\b\t\n\f\r\x01\x1f\x7f 我的 é");
  EXPECT_EQ(out, "\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f 我的 é\"");
  auto back = parse_json_value(out);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(std::get<std::string>(back->data), "\"\\/\b\t\n\f\r\x01\x1f\x7f 我的 é");
}

TEST(JsonWriter, WritesParsedValuesBackInKeyOrder) {
  // `z` comes first in the input but last in the output, while array elements keep their order.
  auto value = parse_json_value(R"({"z":[1,-2,0.5,null,false],"a":{"k":"v"}})");
  ASSERT_TRUE(value.has_value());
  JsonWriter writer;
  write_json_value(writer, *value);
  EXPECT_EQ(writer.out, R"({"a":{"k":"v"},"z":[1,-2,0.5,null,false]})");
}

}  // namespace
}  // namespace lumetra
