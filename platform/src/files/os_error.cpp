#include "files/os_error.hpp"

#include <libintl.h>

#include <cerrno>
#include <cstring>

namespace lumetra {

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: returns a pointer that may or may not point into `buffer`.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

// Under a locale whose character set is not UTF-8 (zh_CN.GB18030, de_DE.ISO-8859-1) the messages come in that
// set, which the page's bridge cannot carry: every error text would reach the operator empty.
void system_messages_in_utf8() { bind_textdomain_codeset("libc", "UTF-8"); }

}  // namespace lumetra
