#include "shell/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace lumetra {
namespace {

const PageAsset* lookup(std::string_view path) {
  auto assets = page_assets();
  auto found = std::find_if(assets.begin(), assets.end(), [&](const PageAsset& a) { return a.path == path; });
  return found == assets.end() ? nullptr : &*found;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

const PageAsset& find_page_asset(std::string_view path) {
  std::string text(path);
  for (const std::string& candidate : {text, text + ".html", text + "/index.html"})
    if (const PageAsset* asset = lookup(candidate)) return *asset;
  // The build step refuses a page folder without index.html, so this lookup cannot fail.
  return *lookup("/index.html");
}

std::expected<std::string, std::string> unpack_page_asset(const PageAsset& asset) {
  std::string out(asset.size, '\0');
  size_t size = out.size();
  auto result = BrotliDecoderDecompress(asset.packed.size(), asset.packed.data(), &size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  // The stream was made by our own build step from these very bytes; a mismatch means a broken build.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size)
    return std::unexpected("embedded page file " + std::string(asset.path) + " is damaged");
  return out;
}

std::string_view page_content_type(std::string_view path) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},      {".json", "application/json"},
      {".woff2", "font/woff2"},  {".ico", "image/x-icon"},
  };
  for (const Type& t : types)
    if (ends_with(path, t.extension)) return t.type;
  return "application/octet-stream";
}

}  // namespace lumetra
