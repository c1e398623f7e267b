// WebKitGTK 4.1 marks the website data manager constructors deprecated in favour of WebKitNetworkSession,
// which exists only in the 6.0 API. Remove these guards when the shell moves to GTK 4 and WebKitGTK 6.0.
#include "shell/webkit_compat.hpp"

#include <webkit2/webkit2.h>

namespace lumetra {

WebKitWebContext* new_web_context_with_folders(const std::filesystem::path& data, const std::filesystem::path& cache) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
#pragma GCC diagnostic pop
  g_object_unref(manager);
  return context;
}

}  // namespace lumetra
