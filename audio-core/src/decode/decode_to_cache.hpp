#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "compat/compat_run.hpp"
#include "source/decoded_source.hpp"

namespace lumetra {

/// Which decoders a decode uses: the built-in ones or the compatibility decoder program.
enum class DecodePath { Native, Compat };

/// A decoded file in the audio cache (`source.samples` is always the mapped cache file).
struct DecodedFile {
  DecodedSource source;
  std::optional<std::string> decode_warning;  // compatibility path only
  std::string decoder;                        // "native" or "compat", set by choose_and_decode
};

/// A failed decode; `final` when the cache itself failed and the other path cannot help.
struct DecodeFailure {
  bool final = false;
  std::string message;
};

/// Decodes the whole file into a new anonymous cache file in `cache_folder` (created with its
/// parents when missing), with its peaks, and maps it read-only. Blocking; runs to completion
/// on the calling worker thread. A failed decode leaves no cache file behind.
std::expected<DecodedFile, DecodeFailure> decode_to_cache(std::string_view source_path,
                                                          const std::filesystem::path& cache_folder, DecodePath path,
                                                          const CompatDecoder& compat);

/// Checks that a store holds a playable source: rate above 0, 1 or 2 channels, at least one
/// sample, whole frames, finite samples (a mapped store was checked while it was written).
/// Failure: "Invalid PCM: expected nonempty finite mono/stereo data".
std::expected<void, std::string> check_pcm(const SampleStore& store, std::uint32_t sample_rate, std::uint16_t channels);

}  // namespace lumetra
