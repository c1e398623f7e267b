#pragma once

#include <filesystem>

typedef struct _WebKitWebContext WebKitWebContext;

namespace lumetra {

/// A web context whose storage lives in the given folders, so the page's origin keeps its local storage from
/// run to run whatever the executable is called.
WebKitWebContext* new_web_context_with_folders(const std::filesystem::path& data, const std::filesystem::path& cache);

}  // namespace lumetra
