#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "precise_edit/export_plan.hpp"
#include "precise_edit/export_request.hpp"
#include "wav/buffered_file.hpp"

namespace lumetra {

/// Whether the segment lies within a source of `source_frames` frames and its fades within the segment;
/// otherwise the refusal "Invalid IN/OUT or fade length (OUT is exclusive)".
std::expected<void, std::string> check_segment_frames(const ExportSegment& segment, std::uint64_t source_frames);

/// Writes `frames` frames of the segment from source frame `first` in the output format, with the segment's
/// fades when the export is processed; `in` holds their interleaved f64 samples. Failure: the OS text.
std::expected<void, std::string> write_export_frames(BufferedFile& file, const ExportPlan& plan,
                                                     const ExportSegment& segment, std::uint64_t first,
                                                     std::uint64_t frames, const double* in);

}  // namespace lumetra
