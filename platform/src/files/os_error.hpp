#pragma once

#include <string>

namespace lumetra {

/// The operator's text for an OS error: the system's message, then " (os error N)".
std::string os_error_text(int error_number);

/// `os_error_text` of the current `errno`.
std::string last_os_error_text();

}  // namespace lumetra
