#include "decode/choose_and_decode.hpp"

#include "compat/compat_decoder_path.hpp"
#include "decode/native_decode.hpp"
#include "import/needs_compat_decoder.hpp"
#include "process/path_text.hpp"

namespace lumetra {

std::expected<DecodedFile, std::string> choose_and_decode(std::string_view source_path,
                                                          const std::filesystem::path& cache_folder,
                                                          const CompatDecoder& compat) {
  // Every system call below would silently cut the path at the NUL.
  if (path_has_nul(source_path)) return std::unexpected(nul_in_path_text());
  const bool installed = compat.program != nullptr;
  if (needs_compat_decoder(source_path, installed)) {
    auto decoded = decode_to_cache(source_path, cache_folder, DecodePath::Compat, compat);
    if (!decoded) return std::unexpected(decoded.error().message);
    decoded->decoder = "compat";
    return std::move(*decoded);
  }
  auto native = decode_to_cache(source_path, cache_folder, DecodePath::Native, compat);
  if (native) {
    native->decoder = "native";
    return std::move(*native);
  }
  if (native.error().final || !installed) return std::unexpected(native.error().message);
  auto retried = decode_to_cache(source_path, cache_folder, DecodePath::Compat, compat);
  if (!retried) return std::unexpected("原读取失败：" + native.error().message + "；" + retried.error().message);
  retried->decoder = "compat";
  // The decoder plays what is left of a file cut short on a frame's edge without a word; the operator must
  // still learn that the cue is shorter than its file says.
  if (native.error().message == kCutBeforeDeclaredEnd) {
    const std::string cut(kCutBeforeDeclaredEnd);
    retried->decode_warning = retried->decode_warning ? cut + "；" + *retried->decode_warning : cut;
  }
  return std::move(*retried);
}

std::expected<DecodedFile, std::string> choose_and_decode(std::string_view source_path,
                                                          const std::filesystem::path& cache_folder) {
  return choose_and_decode(source_path, cache_folder,
                           CompatDecoder{.program = compat_decoder_path().get(), .deadlines = {}});
}

std::expected<DecodedFile, std::string> decode_import(std::string source_path, std::filesystem::path cache_folder) {
  return choose_and_decode(source_path, cache_folder);
}

}  // namespace lumetra
