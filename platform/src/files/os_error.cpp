#include "files/os_error.hpp"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace lumetra {
namespace {

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

std::optional<std::string> converted_to_utf8(std::string_view text, const char* codeset) {
  iconv_t convert = iconv_open("UTF-8", codeset);
  if (convert == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* at = out.data();
  std::size_t out_left = out.size();
  const bool whole = iconv(convert, &in, &in_left, &at, &out_left) != static_cast<std::size_t>(-1) && in_left == 0;
  iconv_close(convert);
  if (!whole) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

// The C library gives its messages in the locale's character set, which under zh_CN.GB18030 or
// de_DE.ISO-8859-1 is not UTF-8: the page's bridge cannot carry such a text, and the operator would read an
// empty error. (Asking the C library for UTF-8 instead breaks GLib, which converts those messages itself.)
// A text that cannot be converted keeps its ASCII and shows "?" for the rest.
std::string in_utf8(std::string_view message) {
  const char* codeset = nl_langinfo(CODESET);
  if (std::ranges::all_of(message, is_ascii) || std::strcmp(codeset, "UTF-8") == 0) return std::string(message);
  if (auto converted = converted_to_utf8(message, codeset)) return *converted;
  std::string ascii;
  for (char c : message) ascii += is_ascii(c) ? c : '?';
  return ascii;
}

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: returns a pointer that may or may not point into `buffer`.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return in_utf8(message) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category())
    return os_error_text(error.value());
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace lumetra
