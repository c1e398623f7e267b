#pragma once

#include <expected>
#include <span>
#include <string>

#include "precise_edit/export_plan.hpp"
#include "precise_edit/export_request.hpp"
#include "precise_edit/wav_pcm_layout.hpp"
#include "wav/buffered_file.hpp"

namespace lumetra {

/// Writes the segments, in order, all reading the plain PCM WAV open at `fd`, straight from the file's
/// bytes: samples already at the output's depth are copied, narrower integers widened, and float output
/// made through the same f64 values a decode gives. Reads only the segments' bytes. Failure: the segment
/// refusal of `check_segment_frames`, or the OS text. An integer output is never narrower than the file's
/// samples. Blocking file I/O.
std::expected<void, std::string> write_pcm_run(BufferedFile& file, const ExportPlan& plan,
                                               std::span<const ExportSegment> segments, int fd,
                                               const WavPcmLayout& layout);

}  // namespace lumetra
