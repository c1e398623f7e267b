#include "process/os_error.hpp"

#include <cstring>

namespace lumetra {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string nul_in_path_text() { return "路径中含有空字符（NUL），无法打开该文件"; }

bool path_has_nul(std::string_view path) noexcept { return path.find('\0') != std::string_view::npos; }

}  // namespace lumetra
