#include "shell/page_painting.hpp"

#include <cstdlib>
#include <system_error>

namespace lumetra {

bool page_paints_on_cpu(const std::filesystem::path& dri) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(dri, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

// Without a GPU, WebKit paints through Mesa's software GL: a frame of the playing status display then costs
// about half as much again as painting it with Skia on the CPU (115 against 78 % of a core at the status
// poll's 20 frames a second), the first seconds after start-up are spent compiling shaders, and the GPU
// raster worker has crashed under it. The frames are still composited through GL, so the dialogs keep
// their blurred backdrop. With a render node the GPU paints, as WebKit chooses by itself.
void choose_page_painting() {
  if (page_paints_on_cpu()) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace lumetra
