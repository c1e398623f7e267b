/*
 * Copies runs of frames from an open PCM WAV into the export file one chunk at a time, without
 * decoding the whole source. For each segment the frame range is checked, then each chunk is read
 * at its byte offset and handed on in the form the output needs. One set of buffers serves all
 * segments, and the first failure ends the run, leaving what was already written to `file`.
 */
#include "precise_edit/write_pcm_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "files/os_error.hpp"
#include "precise_edit/export_frames.hpp"
#include "precise_edit/pcm_samples.hpp"

namespace lumetra {
namespace {

using Kind = SourceSampleFormat::Kind;

constexpr std::uint64_t kChunkFrames = 65536;

// `pread` may return fewer bytes than asked, so the loop advances pointer and offset until `size`
// reaches zero. It takes an explicit offset and leaves the descriptor's own file position alone.
std::expected<void, std::string> read_exactly(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(last_os_error_text());
    // The layout was read from this file a moment ago; a shorter file now was cut meanwhile.
    if (got == 0) return std::unexpected(std::string("源音频在声明的结束点之前已被截断"));
    into += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

// `widened` is sized only for integer output and `samples` only for other output; the unused one
// stays empty.
struct RunBuffers {
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> widened;
  std::vector<double> samples;
};

// Writes `frames` frames read into `buffers.in`, which start at source frame `first` of the segment.
std::expected<void, std::string> write_chunk(BufferedFile& file, const ExportPlan& plan, const ExportSegment& segment,
                                             const WavPcmLayout& layout, std::uint64_t first, std::size_t frames,
                                             RunBuffers& buffers) {
  // Counts single samples, not frames: 65536 stereo frames give 131072.
  const std::size_t count = frames * layout.channels;
  if (plan.output_format.kind != Kind::Integer) {
    pcm_to_f64(buffers.in.data(), count, layout.sample_bytes, buffers.samples.data());
    return write_export_frames(file, plan, segment, first, frames, buffers.samples.data());
  }
  const unsigned out_bytes = plan.header.bits / 8u;
  if (out_bytes == layout.sample_bytes) return file.write(buffers.in.data(), count * out_bytes);
  // Reached only when the widths differ, for example 2-byte samples going into 3-byte ones.
  widen_pcm(buffers.in.data(), count, layout.sample_bytes, out_bytes, buffers.widened.data());
  return file.write(buffers.widened.data(), count * out_bytes);
}

}  // namespace

std::expected<void, std::string> write_pcm_run(BufferedFile& file, const ExportPlan& plan,
                                               std::span<const ExportSegment> segments, int fd,
                                               const WavPcmLayout& layout) {
  const bool integer = plan.output_format.kind == Kind::Integer;
  const std::uint64_t frame_bytes = layout.frame_bytes();
  RunBuffers buffers;
  buffers.in.resize(kChunkFrames * frame_bytes);
  if (integer) {
    buffers.widened.resize(kChunkFrames * layout.channels * (plan.header.bits / 8u));
  } else {
    buffers.samples.resize(kChunkFrames * layout.channels);
  }
  for (const ExportSegment& segment : segments) {
    if (auto fits = check_segment_frames(segment, layout.frames); !fits) return fits;
    for (std::uint64_t f = segment.start; f < segment.end; f += kChunkFrames) {
      // The last chunk may be short: a segment from 0 to 100000 is read as 65536 frames, then
      // 34464.
      const std::size_t frames = static_cast<std::size_t>(std::min(kChunkFrames, segment.end - f));
      auto read = read_exactly(fd, layout.data_offset + f * frame_bytes, buffers.in.data(), frames * frame_bytes);
      if (!read) return read;
      if (auto written = write_chunk(file, plan, segment, layout, f, frames, buffers); !written) return written;
    }
  }
  return {};
}

}  // namespace lumetra
