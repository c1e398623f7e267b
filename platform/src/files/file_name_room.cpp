#include "files/file_name_room.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace lumetra {
namespace {

constexpr std::size_t kUsualNameMax = 255;

std::atomic<std::size_t> name_max_for_tests{0};

}  // namespace

// FAT and exFAT report 255 characters of up to six bytes each (1530) and hold 255 characters, so a name of
// 255 bytes is the longest every file system can be trusted to hold whatever it reports.
std::size_t folder_name_max(const std::filesystem::path& folder) {
  if (const std::size_t injected = name_max_for_tests.load(); injected != 0) return injected;
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? std::min(static_cast<std::size_t>(limit), kUsualNameMax) : kUsualNameMax;
}

std::string name_with_room_for(std::string_view name, std::size_t suffix_bytes, std::size_t name_max) {
  const std::size_t room = suffix_bytes >= name_max ? 0 : name_max - suffix_bytes;
  if (name.size() <= room) return std::string(name);
  std::size_t cut = room;
  // Back up over continuation bytes (10xxxxxx) to the start of the character being cut.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

namespace detail {
void set_folder_name_max_for_tests(std::optional<std::size_t> limit) { name_max_for_tests.store(limit.value_or(0)); }
}  // namespace detail

}  // namespace lumetra
