#pragma once

#include <string>
#include <system_error>

namespace lumetra {

/// The operator's text for an OS error: the system's message in UTF-8 (whatever the locale's character
/// set), then " (os error N)".
std::string os_error_text(int error_number);

/// `os_error_text` of the current `errno`.
std::string last_os_error_text();

/// `os_error_text` of a `std::system_error`'s code; a code of another category than the system's gives its
/// category's message.
std::string os_error_text(const std::error_code& error);

}  // namespace lumetra
