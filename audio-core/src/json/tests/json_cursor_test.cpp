/*
 * Pins down what parse_json_value accepts, what it builds and the exact error text for malformed
 * input. A table of bad inputs runs through one parameterised test, while separate tests cover
 * number kinds, repeated keys, string escapes and the nesting limit. Messages are compared as
 * whole strings, position included, so a change of wording or of column counting fails here.
 */
#include "json/json_cursor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace lumetra {
namespace {

struct Malformed {
  std::string text;
  std::string error;
};

// Adds nothing to the gtest base; it exists so that each row of the table below runs and reports
// as a test of its own.
class MalformedText : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedText, IsRefusedWithItsMessageLineAndColumn) {
  auto parsed = parse_json_value(GetParam().text);
  // Has to be an ASSERT: it leaves the test when the text parses after all, before error() is
  // called on a result that holds a value.
  ASSERT_FALSE(parsed.has_value()) << GetParam().text;
  EXPECT_EQ(parsed.error(), GetParam().error) << GetParam().text;
}

// Lines and columns follow a fixed pattern. An unexpected byte is reported at its own column,
// counted from 1, so the bracket in "[1,]" is at column 4. At the end of the text the column is
// the number of bytes read on the current line, which is 0 right after a line feed. An
// out-of-range number points at its last byte: column 5 for "1e400". In the last row the opening
// quotation mark, eighteen bytes, closing mark and blank fill 21 columns, which puts the x at 22.
INSTANTIATE_TEST_SUITE_P(
    SyntaxErrors, MalformedText,
    testing::Values(
        Malformed{"", "EOF while parsing a value at line 1 column 0"},
        Malformed{"\n", "EOF while parsing a value at line 2 column 0"},
        Malformed{"  \t\r\n  ", "EOF while parsing a value at line 2 column 2"},
        Malformed{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        Malformed{"\f{}", "expected value at line 1 column 1"},
        Malformed{"+1", "expected value at line 1 column 1"},
        Malformed{".5", "expected value at line 1 column 1"},
        Malformed{"[1,]", "trailing comma at line 1 column 4"},
        Malformed{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        Malformed{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        Malformed{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        Malformed{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        Malformed{"{1:2}", "key must be a string at line 1 column 2"},
        Malformed{"{\"a\":1,2}", "key must be a string at line 1 column 8"},
        Malformed{"[", "EOF while parsing a list at line 1 column 1"},
        Malformed{"[1,", "EOF while parsing a value at line 1 column 3"},
        Malformed{"{", "EOF while parsing an object at line 1 column 1"},
        Malformed{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        Malformed{"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        Malformed{"\"abc", "EOF while parsing a string at line 1 column 4"},
        Malformed{"\"a\\", "EOF while parsing a string at line 1 column 3"},
        Malformed{"tru", "EOF while parsing a value at line 1 column 3"},
        Malformed{"trux", "expected ident at line 1 column 4"},
        Malformed{"nul1", "expected ident at line 1 column 4"},
        Malformed{"\"\\q\"", "invalid escape at line 1 column 3"},
        Malformed{"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        Malformed{"01", "invalid number at line 1 column 2"},
        Malformed{"-", "EOF while parsing a value at line 1 column 1"},
        Malformed{"-a", "invalid number at line 1 column 2"},
        Malformed{"1.", "EOF while parsing a value at line 1 column 2"},
        Malformed{"1.e5", "invalid number at line 1 column 3"},
        Malformed{"1e+", "EOF while parsing a value at line 1 column 3"},
        Malformed{"1ex", "invalid number at line 1 column 3"},
        Malformed{"1e400", "number out of range at line 1 column 5"},
        Malformed{"-1e400", "number out of range at line 1 column 6"},
        Malformed{"\"a\tb\"",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                  "column 3"},
        Malformed{"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        Malformed{"\"\xC3(\"", "invalid unicode code point at line 1 column 3"},
        Malformed{"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3"},
        Malformed{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        Malformed{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        Malformed{"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        Malformed{"1 2", "trailing characters at line 1 column 3"},
        Malformed{"{}\n\n  x", "trailing characters at line 3 column 3"},
        Malformed{"/* c */ 1", "expected value at line 1 column 1"},
        // Columns count bytes: the six Chinese characters take eighteen.
        Malformed{"[\n\"我的现场演出\" x]", "expected `,` or `]` at line 2 column 22"}));

TEST(JsonValueText, NumbersKeepTheKindOfTheirText) {
  struct Case {
    std::string text;
    JsonValue expected;
  };
  const Case cases[] = {
      {"0", JsonValue{std::uint64_t{0}}},
      {"18446744073709551615", JsonValue{std::uint64_t{18446744073709551615u}}},
      {"18446744073709551616", JsonValue{18446744073709551616.0}},
      {"-1", JsonValue{std::int64_t{-1}}},
      {"-9223372036854775808", JsonValue{std::int64_t{-9223372036854775807 - 1}}},
      {"-9223372036854775809", JsonValue{-9223372036854775809.0}},
      {"-0", JsonValue{-0.0}},
      {"5.0", JsonValue{5.0}},
      {"5e0", JsonValue{5.0}},
      {"1E-2", JsonValue{0.01}},
      {"1e-400", JsonValue{0.0}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_value(c.text);
    // The rest of the loop body reads through `parsed`, so a failed parse has to stop the test
    // here. The streamed error() is evaluated only when the assertion fails.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    // Comparing the variant index separately shows whether a failure lies in the kind or in the
    // number; the comparison after it covers both.
    EXPECT_EQ(parsed->data.index(), c.expected.data.index()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
  // Equality cannot tell -0.0 from 0.0, so the sign bit is checked on its own.
  auto negative_zero = parse_json_value("-0");
  EXPECT_TRUE(std::signbit(std::get<double>(negative_zero->data)));
}

// The four members sort to "", a, b, b, and the later b wins, leaving three with b at 3. The empty
// key is an ordinary key and sorts first. Looking up c, which is beyond the last key, covers the
// case where the search runs off the end.
TEST(JsonValueText, ObjectsKeepTheLastOfARepeatedKeyInKeyOrder) {
  auto parsed = parse_json_value(R"({"b":1,"a":2,"b":3,"":null})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const auto& object = std::get<JsonObject>(parsed->data);
  ASSERT_EQ(object.size(), 3u);
  EXPECT_EQ(object[0].key, "");
  EXPECT_EQ(object[1].key, "a");
  EXPECT_EQ(object[2].key, "b");
  EXPECT_EQ(object[2].value, JsonValue{std::uint64_t{3}});
  EXPECT_EQ(find_member(object, "a")->data, JsonValue{std::uint64_t{2}}.data);
  EXPECT_EQ(find_member(object, "c"), nullptr);
}

TEST(JsonValueText, StringsResolveEveryEscape) {
  auto parsed = parse_json_value(R"("\"\\\/\b\f\n\r\t\u00e9\ud83c\udfb5 é")");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(std::get<std::string>(parsed->data),
            "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x8E\xB5 \xC3\xA9");
}

// The limit is 128 open containers: 127 and 128 nested lists read, and the 129th bracket is
// refused at its own column. An off-by-one in the depth count would fail one of the last two
// cases.
TEST(JsonValueText, NestingUpToTheLimitReads) {
  std::string deepest = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json_value(deepest).has_value());
  std::string limit = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_json_value(limit).has_value());
  std::string beyond = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(parse_json_value(beyond).error(), "recursion limit exceeded at line 1 column 129");
}

}  // namespace
}  // namespace lumetra
