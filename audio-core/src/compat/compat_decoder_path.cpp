/*
 * Holds the decoder's path in a cell that is written once, and builds and checks candidate paths.
 * A stored path is never replaced, so pointers from get() stay valid as long as the cell.
 */
#include "compat/compat_decoder_path.hpp"

#include "files/app_folders.hpp"

namespace lumetra {

SetOncePath::~SetOncePath() { delete value_.load(); }

std::expected<void, std::string> SetOncePath::store(const std::filesystem::path& path) {
  if (const std::filesystem::path* held = get()) {
    if (*held == path) return {};
    return std::unexpected(std::string("兼容解码路径已经设置"));
  }
  auto* fresh = new std::filesystem::path(path);
  const std::filesystem::path* expected = nullptr;
  // Two stores can both find the cell empty; the exchange lets one win, and its release half pairs
  // with the acquire in get(), so readers see a finished path.
  if (value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return {};
  delete fresh;
  return std::unexpected(std::string("兼容解码组件初始化冲突"));
}

SetOncePath& compat_decoder_path() {
  // Never destroyed: decoder runs on worker threads may read it while the process exits.
  static SetOncePath* cell = new SetOncePath;
  return *cell;
}

std::expected<std::filesystem::path, std::string> compat_decoder_candidate() {
  auto folder = executable_folder();
  if (!folder) return std::unexpected(folder.error());
  return *folder / "decoder" / "vqk-decode";
}

bool is_installed_decoder_file(const std::filesystem::path& path) {
  if (!path.is_absolute()) return false;
  std::error_code error;
  // symlink_status does not follow links, so a link to a regular file is refused.
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  return !error && std::filesystem::is_regular_file(status);
}

}  // namespace lumetra
