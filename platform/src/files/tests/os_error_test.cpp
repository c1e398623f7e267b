#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "files/os_error.hpp"
#include "temp_folder.hpp"

namespace lumetra {
namespace {

// A locale whose character set is not UTF-8, with the C library's German messages: the text comes in UTF-8,
// from an errno and from a std::system_error's code, and the C library's own answer stays in the locale's
// set, which other libraries of the process convert themselves.
TEST(OsError, TheSystemsMessageIsUtf8UnderALocaleOfAnotherCharacterSet) {
  testing::TempFolder folder;
  const auto locale = folder.path / "de_DE.ISO-8859-1";
  const std::string make = "localedef -i de_DE -f ISO-8859-1 '" + locale.string() + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0 || !std::filesystem::exists(locale)) GTEST_SKIP() << "localedef cannot make it";
  const std::string locale_before = std::setlocale(LC_ALL, nullptr);
  setenv("LOCPATH", folder.path.c_str(), 1);
  const bool taken = std::setlocale(LC_ALL, "de_DE.ISO-8859-1") != nullptr;
  const std::string text = os_error_text(ENOSPC);
  const std::string from_code = os_error_text(std::make_error_code(std::errc::no_space_on_device));
  const std::string from_library = std::strerror(ENOSPC);
  std::setlocale(LC_ALL, locale_before.c_str());
  unsetenv("LOCPATH");
  if (!taken) GTEST_SKIP() << "the made locale was not taken";
  if (text.starts_with("No space")) GTEST_SKIP() << "the C library's German messages are not installed";
  EXPECT_EQ(text, "Auf dem Gerät ist kein Speicherplatz mehr verfügbar (os error 28)");
  EXPECT_EQ(from_code, text);
  EXPECT_EQ(from_library, "Auf dem Ger\xe4t ist kein Speicherplatz mehr verf\xfcgbar");
}

}  // namespace
}  // namespace lumetra
