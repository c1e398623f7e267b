/*
 * Looks a path's extension up in the fixed lists, lower-casing it first because the lists are
 * lower case.
 */
#include "import/media_extensions.hpp"

#include <algorithm>

#include "import/file_extension.hpp"

namespace lumetra {
namespace {

template <std::size_t N>
bool extension_in(std::string_view path, const std::array<std::string_view, N>& list) {
  const auto extension = file_extension(path);
  if (!extension) return false;
  return std::ranges::find(list, ascii_lower(*extension)) != list.end();
}

}  // namespace

// Not exclusive with the audio check: "mp4" is in both lists.
bool has_video_extension(std::string_view path) { return extension_in(path, video_extensions); }

bool has_audio_extension(std::string_view path) { return extension_in(path, audio_extensions); }

}  // namespace lumetra
