/*
 * Tests the text handling behind a decoder's warning: replacing invalid UTF-8, trimming Unicode
 * white space, and keeping the head and tail of long output. Each is called directly, without a
 * pipe or a thread.
 */
#include "compat/compat_stderr.hpp"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(CompatStderr, InvalidUtf8BecomesOneReplacementPerMaximalSequence) {
  // Some literals are split because a `\x` escape takes in all hex digits that follow, so `\xFF`
  // directly before `b` would be read as one longer number.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain",                 "plain"},
      {"\xC3\xA9t\xC3\xA9",     "\xC3\xA9t\xC3\xA9"},
      {"a\xFF" "b",             "a\xEF\xBF\xBD" "b"},
      {"\xE6\x97",              "\xEF\xBF\xBD"},                 // cut three-byte sequence
      {"\xE6\x97" "x",          "\xEF\xBF\xBD" "x"},
      {"\xED\xA0\x80",          "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: lead, then strays
      {"\xF0\x9F\x8E\xB5",      "\xF0\x9F\x8E\xB5"},
      {"\xC0\xAF",              "\xEF\xBF\xBD\xEF\xBF\xBD"},     // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
}

TEST(CompatStderr, UnicodeSpaceIsTrimmedAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode_space("  \t a b \n"), "a b");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80" "警告" "\xC2\xA0\r\n"), "警告");
  EXPECT_EQ(trim_unicode_space(" \n "), "");
}

TEST(CompatStderr, TheCaptureKeepsHeadAndTailAcrossPieces) {
  StderrCapture capture;
  // Ten pieces of 1000 bytes cross both limits: the head ends 48 bytes into the third, and the
  // tail begins with the last 48 of the eighth.
  for (int i = 0; i < 10; ++i) capture.add(std::string(1000, static_cast<char>('0' + i)));
  EXPECT_EQ(capture.head, std::string(1000, '0') + std::string(1000, '1') + std::string(48, '2'));
  EXPECT_EQ(capture.tail, std::string(48, '7') + std::string(1000, '8') + std::string(1000, '9'));
  EXPECT_EQ(capture.total, 10000u);
  EXPECT_NE(capture.digest().find("\n（中间 5904 字节提示已省略）\n"), std::string::npos);

  StderrCapture small;
  small.add("  only a line\n");
  EXPECT_EQ(small.digest(), "only a line");
}

}  // namespace
}  // namespace lumetra
