#include "updater/updater_log.hpp"

#include <string>
#include <system_error>

#include "manifest/signed_manifest.hpp"
#include "updater_io/stream_file.hpp"

namespace lumetra {

void append_updater_log(const std::filesystem::path& updates_folder, std::string_view text) {
  std::error_code ignored;
  std::filesystem::create_directories(updates_folder, ignored);
  const auto log = updates_folder / "updater.log";
  const auto size = std::filesystem::file_size(log, ignored);
  if (!ignored && size > kUpdaterLogLimit) {
    std::filesystem::rename(log, updates_folder / "updater.previous.log", ignored);
  }

  auto file = StreamFile::open_for_append(log, false);
  if (!file) return;
  // One write per line, so lines from two threads never interleave.
  (void)file->write_all(std::to_string(unix_seconds_now()) + " " + std::string(text) + "\n");
}

}  // namespace lumetra
