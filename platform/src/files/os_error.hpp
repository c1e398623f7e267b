#pragma once

#include <string>

namespace lumetra {

/// The operator's text for an OS error: the system's message, then " (os error N)".
std::string os_error_text(int error_number);

/// `os_error_text` of the current `errno`.
std::string last_os_error_text();

/// Has the C library give its messages (`strerror`, `std::system_error`) in UTF-8 whatever the locale's own
/// character set, as the page and every stored text take them. Call once at start, before any thread.
void system_messages_in_utf8();

}  // namespace lumetra
