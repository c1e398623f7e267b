#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "process/unique_fd.hpp"

namespace lumetra {

/// Head and tail of a decoder's standard error, at most 2048 bytes each, and the bytes between.
struct StderrCapture {
  std::string head;
  std::string tail;
  std::uint64_t total = 0;

  /// Keeps the first 2048 bytes and the last 2048 of the rest. Never blocks.
  void add(std::string_view piece);
  /// The digest: head, the omission notice when bytes were dropped, tail; invalid UTF-8
  /// replaced by U+FFFD, trimmed of white space at both ends.
  std::string digest() const;
};

/// Body of the stderr thread: reads the pipe until it ends or fails, or, once `cancel_fd` (a `ReadCancel`,
/// -1 for none) is signalled, until it holds nothing more; then returns the digest. Blocks on the pipe;
/// closes it.
std::string collect_compat_stderr(UniqueFd stderr_pipe, int cancel_fd = -1);

/// UTF-8 text with each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// Removes Unicode white space from both ends of valid UTF-8 text.
std::string trim_unicode_space(std::string_view text);

}  // namespace lumetra
