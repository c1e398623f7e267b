#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace lumetra {

/// A path that is set at most once and then read without a lock.
class SetOncePath {
 public:
  SetOncePath() = default;
  SetOncePath(const SetOncePath&) = delete;
  SetOncePath& operator=(const SetOncePath&) = delete;
  ~SetOncePath();

  /// Stores `path` when empty; an equal path already held succeeds, a different one refuses
  /// with "兼容解码路径已经设置", losing a race with another store with "兼容解码组件初始化冲突".
  std::expected<void, std::string> store(const std::filesystem::path& path);
  /// The stored path, absent until a store succeeded. Wait-free.
  const std::filesystem::path* get() const noexcept { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<const std::filesystem::path*> value_{nullptr};
};

/// The process-wide cell of the compatibility decoder's path; empty means not installed.
SetOncePath& compat_decoder_path();

/// Where the installed compatibility decoder lives: "decoder/vqk-decode" beside the executable.
std::expected<std::filesystem::path, std::string> compat_decoder_candidate();

/// True when `path` is absolute and names an existing regular file that is not a link.
bool is_installed_decoder_file(const std::filesystem::path& path);

}  // namespace lumetra
