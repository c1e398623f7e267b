#pragma once

#include <filesystem>

typedef struct _WebKitSettings WebKitSettings;

namespace lumetra {

/// Whether the page should be painted on the CPU: true when `dri` (the kernel's DRM device folder) holds no
/// render node, so that every GL the web view can get is Mesa's software renderer.
bool page_paints_on_cpu(const std::filesystem::path& dri = "/dev/dri");

/// Asks the web view to paint on the CPU where `page_paints_on_cpu` says so, unless the user chose already.
/// Changes the environment: call it before any thread starts and before the web view's processes are made.
void choose_page_painting();

/// Where the page is painted on the CPU without a GPU (`choose_page_painting` ran, or the user asked for it),
/// has the web view of `settings` composite only the part of each frame that changed. Returns whether it was
/// asked for: false with a GPU, with painting through GL, or with a WebKit that lacks the choice.
bool composite_only_what_changed(WebKitSettings* settings);

}  // namespace lumetra
