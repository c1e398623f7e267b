#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>

#include "compat/edit_buffer.hpp"
#include "precise_edit/export_source.hpp"

namespace lumetra {

/// Most samples one decode of a file may hold (2^26, 512 MiB as f64).
inline constexpr std::uint64_t edit_sample_cap = 67'108'864;

/// The format of one probed file: rate, precision and channels.
struct ProbedFormat {
  std::uint32_t sample_rate = 0;
  SourceSampleFormat source_format;
  std::uint16_t channels = 0;
};

/// Formats probed during one export, by exact path text.
using ProbeMemo = std::map<std::string, ProbedFormat>;

/// Decodes the source whole as f64 (or only its format when `header_only`) with the built-in
/// decoders or the compatibility decoder, falling back from one to the other. With `wanted` (sorted,
/// apart) the built-in decoders still read and check the whole file but keep only those frames. Blocking.
std::expected<EditBuffer, std::string> decode_for_edit(const ExportSource& source, bool header_only,
                                                      std::span<const FrameRange> wanted = {});

/// The built-in decoders for a file; a plain widening for a loaded source. Blocking.
std::expected<EditBuffer, std::string> decode_native_for_edit(const ExportSource& source, bool header_only,
                                                             std::span<const FrameRange> wanted = {});

/// The format of a source without samples, probed at most once per path in `memo`. Blocking.
std::expected<EditBuffer, std::string> probe_export_source(const ExportSource& source, ProbeMemo& memo);

}  // namespace lumetra
