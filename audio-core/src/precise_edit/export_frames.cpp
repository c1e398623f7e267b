/*
 * Applies a segment's linear fades to interleaved source frames and writes them, encoded, to the
 * output file. A segment should pass `check_segment_frames` first, because the fade arithmetic
 * relies on its bounds.
 */
#include "precise_edit/export_frames.hpp"

#include <algorithm>

#include "precise_edit/sample_encoding.hpp"

namespace lumetra {
namespace {

// With start 1000 and a fade-in of 100, frame 1000 gets 0, 1050 gets 0.5 and 1100 gets 1. With end
// 2000 and a fade-out of 100, the last frame, 1999, gets 0.01. Overlapping fades multiply. `f`
// must lie within the segment, or the unsigned differences wrap.
double fade_gain(const ExportSegment& segment, std::uint64_t f) {
  double gain = 1.0;
  if (segment.fade_in > 0) {
    gain = std::min(1.0, static_cast<double>(f - segment.start) / static_cast<double>(segment.fade_in));
  }
  if (segment.fade_out > 0) {
    gain *= std::min(1.0, static_cast<double>(segment.end - f) / static_cast<double>(segment.fade_out));
  }
  return gain;
}

}  // namespace

std::expected<void, std::string> check_segment_frames(const ExportSegment& segment, std::uint64_t source_frames) {
  // Wraps when the end precedes the start, but the first comparison below then rejects the
  // segment.
  const std::uint64_t length = segment.end - segment.start;
  if (segment.start < segment.end && segment.end <= source_frames && segment.fade_in <= length &&
      segment.fade_out <= length) {
    return {};
  }
  return std::unexpected(std::string("Invalid IN/OUT or fade length (OUT is exclusive)"));
}

std::expected<void, std::string> write_export_frames(BufferedFile& file, const ExportPlan& plan,
                                                     const ExportSegment& segment, std::uint64_t first,
                                                     std::uint64_t frames, const double* in) {
  const unsigned channels = plan.header.channels;
  const SampleEncoding encoding = sample_encoding(plan.output_format.kind, plan.header.bits);
  const bool fades = plan.processed && (segment.fade_in > 0 || segment.fade_out > 0);
  // Frames go through a small chunk so the file's buffer is fed in large pieces; faded frames are
  // scaled into a scratch block first.
  constexpr std::size_t kChunkFrames = 512;
  // Room for two channels of at most eight bytes per sample, 8192 bytes in all.
  std::uint8_t chunk[kChunkFrames * 2 * 8];
  double scaled[kChunkFrames * 2];
  for (std::uint64_t done = 0; done < frames; done += kChunkFrames) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, frames - done));
    const double* samples = in + done * channels;
    if (fades) {
      for (std::size_t i = 0; i < count; ++i) {
        // The gain follows the position in the source, so a segment written over several calls
        // fades without a jump.
        const double gain = fade_gain(segment, first + done + i);
        for (unsigned c = 0; c < channels; ++c) scaled[i * channels + c] = samples[i * channels + c] * gain;
      }
      samples = scaled;
    }
    const std::size_t used = encode_samples(samples, count * channels, encoding, chunk);
    if (auto written = file.write(chunk, used); !written) return written;
  }
  return {};
}

}  // namespace lumetra
