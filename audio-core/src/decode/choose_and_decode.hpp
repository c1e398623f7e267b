#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "decode/decode_to_cache.hpp"

namespace lumetra {

/// Picks the decoding path for the file, decodes it into the cache and retries a failed
/// native decode on the compatibility path when that can help; sets `decoder`.
/// Blocking; runs on a worker thread. Failure: the operator's text.
std::expected<DecodedFile, std::string> choose_and_decode(std::string_view source_path,
                                                          const std::filesystem::path& cache_folder,
                                                          const CompatDecoder& compat);

/// The same with the installed compatibility decoder and its standard limits.
std::expected<DecodedFile, std::string> choose_and_decode(std::string_view source_path,
                                                          const std::filesystem::path& cache_folder);

/// The blocking job of the import command: `choose_and_decode` on the path text as received.
std::expected<DecodedFile, std::string> decode_import(std::string source_path, std::filesystem::path cache_folder);

}  // namespace lumetra
