/*
 * Opens the three decoding libraries at run time and fills a table of function pointers from them.
 * ffmpeg_library() hands out the cached result of load(), which opens avutil, avcodec and avformat
 * in turn and then looks up the functions listed in the header. The first failure ends the load,
 * and its text becomes the cached result, so later calls return the same error without another
 * attempt.
 */
#include "media/ffmpeg_library.hpp"

#include <dlfcn.h>

#define LUMETRA_TEXT(x) #x
// The detour through LUMETRA_TEXT lets the version macro expand to its number before it becomes
// text: a major of 60 gives "libavutil.so.60".
#define LUMETRA_SONAME(library, major) "lib" #library ".so." LUMETRA_TEXT(major)

namespace lumetra {
namespace {

struct Handles {
  void* avutil = nullptr;
  void* avcodec = nullptr;
  void* avformat = nullptr;
};

std::expected<void*, std::string> open_library(const char* soname) {
  // RTLD_NOW binds the symbols here, so a broken installation fails in this call and not in the
  // middle of decoding.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(std::string("cannot load the decoding library: ") + dlerror());
  return handle;
}

// The sonames carry the major versions the program was built against, whose interfaces our headers declare.
std::expected<FfmpegLibrary, std::string> load() {
  Handles handles;
  auto avutil = open_library(LUMETRA_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR));
  if (!avutil) return std::unexpected(avutil.error());
  handles.avutil = *avutil;
  auto avcodec = open_library(LUMETRA_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR));
  if (!avcodec) return std::unexpected(avcodec.error());
  handles.avcodec = *avcodec;
  auto avformat = open_library(LUMETRA_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR));
  if (!avformat) return std::unexpected(avformat.error());
  handles.avformat = *avformat;

  FfmpegLibrary library{};
#define LUMETRA_FFMPEG_RESOLVE(from, name)                                                           \
  library.name = reinterpret_cast<decltype(&::name)>(dlsym(handles.from, #name));                 \
  if (library.name == nullptr) return std::unexpected(std::string("the decoding library lacks ") + #name);
  LUMETRA_FFMPEG_FUNCTIONS(LUMETRA_FFMPEG_RESOLVE)
#undef LUMETRA_FFMPEG_RESOLVE
  // The handles stay open for the life of the process.
  return library;
}

}  // namespace

const std::expected<FfmpegLibrary, std::string>& ffmpeg_library() {
  static const std::expected<FfmpegLibrary, std::string> library = load();
  return library;
}

}  // namespace lumetra
