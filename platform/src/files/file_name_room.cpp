#include "files/file_name_room.hpp"

namespace lumetra {

std::string name_with_room_for(std::string_view name, std::size_t suffix_bytes) {
  const std::size_t room = suffix_bytes >= kFileNameBytes ? 0 : kFileNameBytes - suffix_bytes;
  if (name.size() <= room) return std::string(name);
  std::size_t cut = room;
  // Back up over continuation bytes (10xxxxxx) to the start of the character being cut.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

}  // namespace lumetra
