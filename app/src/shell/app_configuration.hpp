#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace lumetra {

/// The window "main": its label, title and sizes in logical pixels.
struct MainWindowConfig {
  std::string label;
  std::string title;
  int width;
  int height;
  int min_width;
  int min_height;
};

/// The fixed window, page and permission configuration, built once before the application is.
struct AppConfiguration {
  std::string identifier;    ///< "com.lumetra.player", names the per-user folders
  std::string product_name;  ///< "VQK LUMETRA"
  std::string version;
  MainWindowConfig window;
  std::span<const std::string_view> grants;  ///< commands the page of "main" may call
  std::string origin;                        ///< the page's origin, "lumetra://localhost"
};

/// Builds the configuration; fails only when the embedded page has no document.
std::expected<AppConfiguration, std::string> build_app_configuration();

}  // namespace lumetra
