/*
 * Gathers the fixed identity, window sizes, command grants and page origin into one value, and
 * refuses when the embedded page has no start document.
 */
#include "shell/app_configuration.hpp"

#include <algorithm>

#include "main/program_build.hpp"
#include "shell/page_assets.hpp"
#include "shell/permissions.hpp"

namespace lumetra {

std::expected<AppConfiguration, std::string> build_app_configuration() {
  auto assets = page_assets();
  if (std::none_of(assets.begin(), assets.end(), [](const PageAsset& a) { return a.path == "/index.html"; }))
    return std::unexpected(std::string("the embedded page has no /index.html"));
  return AppConfiguration{
      .identifier = "com.lumetra.player",
      .product_name = "VQK LUMETRA",
      .version = std::string(program_version()),
      .window = {.label = "main",
                 .title = "VQK LUMETRA · 演出工作台",
                 .width = 1480,
                 .height = 960,
                 .min_width = 1080,
                 .min_height = 720},
      .grants = granted_commands(),
      .origin = "lumetra://localhost",
  };
}

}  // namespace lumetra
