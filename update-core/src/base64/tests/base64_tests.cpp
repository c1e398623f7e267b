/*
 * Pins the decoder in both directions: canonical texts give their bytes, and other texts give an
 * exact message. The tables compare plain strings, with failures turned into text first. The text
 * reader is tested for trimming and for its UTF-8 check, and a random test uses the test encoder
 * to show that accepted text and encoded text are the same set.
 */
#include "base64/base64.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base64/tests/base64_encode.hpp"
#include "utf8/utf8.hpp"

namespace lumetra {
namespace {

// Folds value and error into one string, so a table row needs a single expected text.
std::string decoded(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return "error: " + bytes.error();
  return std::string(bytes->begin(), bytes->end());
}

TEST(Base64, DecodesCanonicalTexts) {
  // The first rows cover each length of the final group; "+/+/" uses the two highest symbols and
  // yields bytes above 0x7F.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decoded(text), expected) << text;
}

TEST(Base64, RefusesNonCanonicalTextsWithTheDecodersMessages) {
  // The length decides which check speaks: "Zg=" is a short final group with bad padding, while in
  // "Zg===" the first four characters count as an earlier group, where "=" is refused at offset 2.
  const std::pair<std::string_view, std::string_view> cases[] = {
      // bytes outside the alphabet, named by value and offset
      {"Zm9v!mFy", "Invalid symbol 33, offset 4."},
      {"Zm9-", "Invalid symbol 45, offset 3."},
      {"Zm9_", "Invalid symbol 95, offset 3."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
      {"Zm9v\xe6\x97\xa5", "Invalid symbol 230, offset 4."},
      // "=" out of place
      {"Zg==Zm9v", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Zg=v", "Invalid symbol 61, offset 2."},
      {"Zm9vY===", "Invalid symbol 61, offset 5."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zg===", "Invalid symbol 61, offset 2."},
      // lengths that cannot be base64
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      // too few or too many "="
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      // leftover bits of the last symbol not zero
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decoded(text), std::string("error: ") + std::string(expected)) << text;
}

TEST(Base64Text, IgnoresUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(read_base64_text(" \t\r\nZm9v\n\n").value(), "foo");
  // These escapes are two or three bytes each in UTF-8, so trimming has to step by whole
  // characters from both ends.
  EXPECT_EQ(read_base64_text("\u00a0\u3000Zm9v\u2029\u0085").value(), "foo");
  EXPECT_EQ(read_base64_text("   ").value(), "");
  // Offset 4 counts after trimming; in the untrimmed text the inner space is at 5.
  EXPECT_EQ(read_base64_text(" Zm9v Zm9v ").error(), "Invalid symbol 32, offset 4.");
  // Zero width space is not white space.
  EXPECT_EQ(read_base64_text("\u200bZm9v").error(), "Invalid symbol 226, offset 0.");
}

TEST(Base64Text, RequiresTheDecodedBytesToBeUtf8) {
  // Every row is valid base64, so the refusals come from the UTF-8 check, and their index counts
  // decoded bytes rather than characters of the text.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"5pel", "ok"},                                                   // 日
      {"/w==", "invalid utf-8 sequence of 1 bytes from index 0"},       // FF
      {"QUKA", "invalid utf-8 sequence of 1 bytes from index 2"},       // "AB" 80
      {"QeaX", "incomplete utf-8 byte sequence from index 1"},          // "A" E6 97
      {"5pdB", "invalid utf-8 sequence of 2 bytes from index 0"},       // E6 97 "A"
      {"7aCA", "invalid utf-8 sequence of 1 bytes from index 0"},       // ED A0 80, a surrogate
      {"wK8=", "invalid utf-8 sequence of 1 bytes from index 0"},       // C0 AF, overlong
      {"8JCAQQ==", "invalid utf-8 sequence of 3 bytes from index 0"},   // F0 90 80 "A"
  };
  for (const auto& [text, expected] : cases) {
    const auto result = read_base64_text(text);
    EXPECT_EQ(result ? std::string("ok") : result.error(), expected) << text;
  }
}

TEST(Base64, AcceptsExactlyTheCanonicalEncodingOfEachByteString) {
  // The fixed seed makes each run try the same texts.
  std::mt19937 random(20261218);
  constexpr std::string_view symbols = "AQgwZz09+/=";  // symbols with and without leftover bits, and padding
  for (int round = 0; round < 20000; ++round) {
    // Lengths 0 to 12 cover every remainder of 4, with and without earlier groups.
    std::string text(random() % 13, ' ');
    for (char& c : text) c = symbols[random() % symbols.size()];
    const auto bytes = decode_base64(text);
    // Refused texts are skipped: this loop finds text accepted wrongly, and the next one finds
    // canonical text refused wrongly.
    if (bytes) {
      EXPECT_EQ(testing::base64_of(std::string(bytes->begin(), bytes->end())), text);
    }
  }
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 40, '\0');
    // The cast keeps the low 8 bits, so zero bytes and bytes above 0x7F can occur too.
    for (char& c : bytes) c = static_cast<char>(random());
    const auto decoded_bytes = decode_base64(testing::base64_of(bytes));
    ASSERT_TRUE(decoded_bytes) << decoded_bytes.error();
    EXPECT_EQ(std::string(decoded_bytes->begin(), decoded_bytes->end()), bytes);
  }
}

}  // namespace
}  // namespace lumetra
