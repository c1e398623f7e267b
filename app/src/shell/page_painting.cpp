#include "shell/page_painting.hpp"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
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

// Mesa's software GL composites every frame whole by default: at the status poll's 20 frames a second that
// is most of the page's CPU while a cue plays, though a frame changes only the clocks, the playhead and the
// playing card. Drawing only the changed part takes over a quarter off (52 against 72 % of a core) and keeps
// the compositor, so the dialogs' blurred backdrop stays. It is asked for only where the page is painted on
// the CPU: with the page painted through software GL it has left the window on its loading screen. WebKit
// 2.50 still has this off by default and names it a feature under test; drop this once WebKit turns it on.
bool composite_only_what_changed(WebKitSettings* settings) {
  const char* cpu_painting = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  if (!page_paints_on_cpu() || !cpu_painting || std::strcmp(cpu_painting, "1") != 0) return false;
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(features) && !found; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), "UseDamagingInformationForCompositing") != 0) continue;
    webkit_settings_set_feature_enabled(settings, feature, TRUE);
    found = true;
  }
  webkit_feature_list_unref(features);
  return found;
}

}  // namespace lumetra
