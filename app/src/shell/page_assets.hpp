#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace lumetra {

/// One page file carried inside the executable, Brotli-compressed at build time.
struct PageAsset {
  std::string_view path;                  ///< request path, "/index.html", "/assets/…"
  std::span<const unsigned char> packed;  ///< the Brotli stream
  std::size_t size;                       ///< length once decompressed
};

/// Every embedded page file, sorted by path.
std::span<const PageAsset> page_assets();

/// The file a request path is answered with: the path itself, then path + ".html", path + "/index.html",
/// and "/index.html", which always exists.
const PageAsset& find_page_asset(std::string_view path);

/// The file's bytes, decompressed; an error only for a damaged build.
std::expected<std::string, std::string> unpack_page_asset(const PageAsset& asset);

/// Content type by extension: text/html, text/javascript, text/css, image/svg+xml, …
std::string_view page_content_type(std::string_view path);

}  // namespace lumetra
