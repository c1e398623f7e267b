/*
 * Joins segments of audio sources into one new WAV file in three stages. Planning checks the
 * sources and fixes format, sizes and header before any output exists. Writing fills an unnamed
 * file run by run, a run being neighbouring segments of one file, read either from its PCM bytes
 * or through a decode. Finishing compares the fingerprints again and only then gives the file its
 * name. The header is written first from the plan, so the runs must deliver exactly the format and
 * frame count planned.
 */
#include "precise_edit/render_export.hpp"

#include <algorithm>
#include <limits>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "import/needs_compat_decoder.hpp"
#include "precise_edit/decode_for_edit.hpp"
#include "precise_edit/export_frames.hpp"
#include "precise_edit/wav_pcm_layout.hpp"
#include "precise_edit/write_pcm_run.hpp"
#include "process/path_text.hpp"
#include "process/regular_file.hpp"
#include "files/os_error.hpp"
#include "wav/new_file.hpp"

namespace lumetra {
namespace {

using Kind = SourceSampleFormat::Kind;

const std::string kNotNew = "导出必须使用新文件，不能覆盖原音频：";

std::string not_new_text(int error) { return kNotNew + os_error_text(error); }

// `bits` is the depth written, not the source's own: a 20-bit source written at 24 bits is
// reported as "PCM24".
std::string format_name(SourceSampleFormat format, unsigned bits) {
  return (format.kind == Kind::Integer ? "PCM" : "Float") + std::to_string(bits);
}

// Integer depths round up to whole bytes, so 12 bits are written as 16 and 20 bits as 24.
unsigned written_bits(SourceSampleFormat format) {
  switch (format.kind) {
    case Kind::Float32: return 32;
    case Kind::Float64: return 64;
    case Kind::Integer: break;
  }
  if (format.bits <= 8) return 8;
  if (format.bits <= 16) return 16;
  if (format.bits <= 24) return 24;
  return 32;
}

// Keeps two failures apart: a file that cannot be read gives its own error text, a readable one
// with another fingerprint the "changed" text.
std::expected<void, std::string> check_fingerprints(const ExportRequest& request) {
  for (const auto& [path, recorded] : request.fingerprints) {
    auto current = read_file_fingerprint(path);
    if (!current) return std::unexpected(current.error());
    if (*current != recorded) return std::unexpected(std::string("源文件已改变，请重新导入后再导出"));
  }
  return {};
}

// Unlike the check before planning, a file that can no longer be read simply counts as changed
// here, because the caller has one text for both.
bool fingerprints_unchanged(const ExportRequest& request) {
  for (const auto& [path, recorded] : request.fingerprints) {
    auto current = read_file_fingerprint(path);
    if (!current || *current != recorded) return false;
  }
  return true;
}

// The two sizes stay 64 bits wide until they are known to fit the header's 32-bit fields;
// `plan_export` narrows them afterwards.
struct SettledSize {
  std::uint32_t byte_rate = 0;
  std::uint64_t data_size = 0;
  std::uint64_t riff_size = 0;
};

// Derives the header's sizes or refuses them. One second of 48 kHz stereo at 16 bits has a byte
// rate of 48000 * 2 * 2 = 192000, a data size of 192000 and a RIFF size of 192036.
std::expected<SettledSize, std::string> settle_size(std::uint32_t rate, std::uint16_t channels, unsigned bits,
                                                    std::uint64_t frames, bool is_float) {
  SettledSize size;
  const std::uint64_t bytes = bits / 8;
  // A 32-bit rate times a 16-bit channel count times at most 8 bytes cannot overflow 64 bits, so
  // only the header's 32-bit limit needs a test.
  const std::uint64_t byte_rate = std::uint64_t{rate} * channels * bytes;
  if (byte_rate > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(std::string("采样率超出 WAV 范围"));
  size.byte_rate = static_cast<std::uint32_t>(byte_rate);
  if (__builtin_mul_overflow(std::uint64_t{channels} * bytes, frames, &size.data_size)) {
    return std::unexpected(std::string("导出文件过大"));
  }
  // The RIFF size counts the header after its first 8 bytes, the data and the pad byte of an odd
  // data size. Three mono 8-bit frames give 3 data bytes, an overhead of 37 and a RIFF size of 40.
  const std::uint64_t overhead = (is_float ? 48 : 36) + (size.data_size & 1);
  // The overhead is subtracted from the limit, not added to the data size, because that sum could
  // wrap for a huge size. What passes has a RIFF size of at most 2^32 - 1.
  if (size.data_size >= (std::uint64_t{1} << 32) - overhead) {
    return std::unexpected(std::string("WAV 超过 4 GiB，请分段导出"));
  }
  size.riff_size = size.data_size + overhead;
  return size;
}

// The frames that the run of segments reading the same file as `segments[first]` needs, sorted and merged.
std::vector<FrameRange> wanted_frames(const std::vector<ExportSegment>& segments, std::size_t first) {
  const std::string* path = segments[first].source.file_path();
  std::vector<FrameRange> ranges;
  for (std::size_t i = first; i < segments.size(); ++i) {
    const std::string* next = segments[i].source.file_path();
    // Must stop where `run_end` stops; otherwise a segment of the run could find its frames
    // missing from the decode. A loaded first segment leaves the list empty.
    if (path == nullptr || next == nullptr || *next != *path) break;
    if (segments[i].end > segments[i].start) ranges.push_back({segments[i].start, segments[i].end - segments[i].start});
  }
  std::sort(ranges.begin(), ranges.end(), [](const FrameRange& a, const FrameRange& b) { return a.start < b.start; });
  std::vector<FrameRange> merged;
  for (const FrameRange& range : ranges) {
    // Sorting by start makes a comparison with the last merged range enough. Touching ranges join
    // too: {0, 100} and {100, 50} become {0, 150}, while {20, 10} inside {0, 100} changes nothing
    // because the larger end wins. A segment is later read through one pointer, so its frames must
    // lie in a single range.
    if (!merged.empty() && range.start <= merged.back().start + merged.back().frames) {
      const std::uint64_t end = std::max(merged.back().start + merged.back().frames, range.start + range.frames);
      merged.back().frames = end - merged.back().start;
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// The segments from `first` on that read the same file, or the one loaded segment at `first`.
std::size_t run_end(const std::vector<ExportSegment>& segments, std::size_t first) {
  const std::string* path = segments[first].source.file_path();
  std::size_t end = first + 1;
  // Only neighbours join: the paths a, a, b, a give the runs [0, 2), [2, 3) and [3, 4), so a is
  // read twice. A null path keeps a loaded segment in a run of its own.
  while (path != nullptr && end < segments.size() && segments[end].source.file_path() != nullptr &&
         *segments[end].source.file_path() == *path) {
    ++end;
  }
  return end;
}

// The header is already written when this runs, so a source must still fit it. Merging leaves the
// planned format as it is only when that format can hold the source: 16 bits pass in a PCM24 plan,
// 24 bits in a PCM16 plan do not.
std::expected<void, std::string> check_decoded_format(const ExportPlan& plan, const EditBuffer& decoded) {
  if (decoded.sample_rate != plan.header.sample_rate || decoded.channels != plan.header.channels ||
      merge_source_format(decoded.source_format, plan.output_format) != plan.output_format) {
    return std::unexpected(std::string("源音频格式在预检后发生变化，未生成不一致的导出"));
  }
  return {};
}

std::expected<void, std::string> write_segment(BufferedFile& file, const ExportPlan& plan, const ExportSegment& segment,
                                               const EditBuffer& decoded) {
  // Null when the decode lacks part of the range. A source length of 0 then makes the check below
  // refuse a nonempty segment before the null pointer can reach the writer.
  const double* samples = edit_frames(decoded, segment.start, segment.end);
  // The decode holds all of the segment's frames or none of them.
  if (auto fits = check_segment_frames(segment, samples != nullptr ? segment.end : 0); !fits) return fits;
  return write_export_frames(file, plan, segment, segment.start, segment.end - segment.start, samples);
}

// A run decoded into memory: only the frames the run reads are kept; the whole file is still read and checked.
std::expected<void, std::string> write_decoded_run(BufferedFile& file, const ExportPlan& plan,
                                                   const std::vector<ExportSegment>& segments, std::size_t first,
                                                   std::size_t end, std::set<std::string>& warnings) {
  const std::vector<FrameRange> wanted = wanted_frames(segments, first);
  // One decode serves the whole run, as its segments share the first one's path.
  auto decoded = decode_for_edit(segments[first].source, false, wanted);
  if (!decoded) return std::unexpected(decoded.error());
  if (auto checked = check_decoded_format(plan, *decoded); !checked) return checked;
  if (decoded->warning) warnings.insert(*decoded->warning);
  for (std::size_t index = first; index < end; ++index) {
    if (auto written = write_segment(file, plan, segments[index], *decoded); !written) return written;
  }
  return {};
}

// A plain integer PCM WAV whose whole decode would give exactly its data chunk's frames: read straight from
// its bytes. Nothing when the file needs a decode to settle what it holds.
struct PlainPcmFile {
  // The layout was read through this descriptor and the samples are too, so both concern the same
  // open file even if its path is replaced meanwhile.
  UniqueFd file;
  WavPcmLayout layout;
  EditBuffer format;
};

// An empty result is no failure of the export: `write_run` then takes the decoding route, which
// reports what is wrong with the source in its own words.
std::optional<PlainPcmFile> plain_pcm_file(const ExportPlan& plan, const ExportSource& source) {
  const std::string* path = source.file_path();
  if (path == nullptr || needs_compat_decoder(*path)) return std::nullopt;
  auto file = open_regular_file(*path);
  if (!file) return std::nullopt;
  auto layout = read_wav_pcm_layout(file->get());
  if (!layout) return std::nullopt;
  // The format as the decoder reports it, so that a check against the plan judges what a decode would.
  auto format = decode_native_for_edit(source, true);
  // The layout and the decoder must agree on what the file holds before its bytes are read without
  // a decode.
  if (!format || format->source_format.kind != Kind::Integer || format->channels != layout->channels ||
      format->sample_rate != layout->sample_rate) {
    return std::nullopt;
  }
  // Widening can add low bytes to an integer sample but not drop any. Samples stored in 3 bytes
  // for a 16-bit output (2 < 3) therefore go through the decode; float outputs have no such limit.
  if (plan.output_format.kind == Kind::Integer && plan.header.bits / 8u < layout->sample_bytes) return std::nullopt;
  return PlainPcmFile{std::move(*file), *layout, std::move(*format)};
}

// On both routes the format is checked against the plan before the run's first sample is written.
std::expected<void, std::string> write_run(BufferedFile& file, const ExportPlan& plan,
                                           const std::vector<ExportSegment>& segments, std::size_t first,
                                           std::size_t end, std::set<std::string>& warnings) {
  auto plain = plain_pcm_file(plan, segments[first].source);
  if (!plain) return write_decoded_run(file, plan, segments, first, end, warnings);
  if (auto checked = check_decoded_format(plan, plain->format); !checked) return checked;
  return write_pcm_run(file, plan, std::span(segments).subspan(first, end - first), plain->file.get(), plain->layout);
}

}  // namespace

// The order of the arguments does not matter. A float32 holds integers of up to 24 bits exactly,
// so PCM16 with Float32 gives Float32, but PCM32 with Float32 needs Float64. Float results carry 0
// bits, which lets equal formats compare equal.
SourceSampleFormat merge_source_format(SourceSampleFormat current, SourceSampleFormat next) {
  if (current.kind == Kind::Float64 || next.kind == Kind::Float64) return {Kind::Float64, 0};
  if (current.kind == Kind::Integer && next.kind == Kind::Integer) {
    return {Kind::Integer, std::max(current.bits, next.bits)};
  }
  // With two Float32 inputs this is Float32 as well, and the integer test below does not apply.
  const SourceSampleFormat other = current.kind == Kind::Float32 ? next : current;
  if (other.kind == Kind::Integer && other.bits > 24) return {Kind::Float64, 0};
  return {Kind::Float32, 0};
}

// Fingerprints come before the probes, so a changed source is refused before its format is looked
// at.
std::expected<ExportPlan, std::string> plan_export(const ExportRequest& request) {
  if (auto checked = check_fingerprints(request); !checked) return std::unexpected(checked.error());
  if (request.segments.empty()) return std::unexpected(std::string("请先添加导出片段"));

  ProbeMemo memo;
  auto first = probe_export_source(request.segments.front().source, memo);
  if (!first) return std::unexpected(first.error());
  ExportPlan plan;
  plan.header.sample_rate = first->sample_rate;
  plan.header.channels = first->channels;
  // The loop below meets the first segment again, since its range and frames must count too;
  // merging a format with itself does not widen it.
  SourceSampleFormat folded = first->source_format;
  for (const ExportSegment& segment : request.segments) {
    auto probed = probe_export_source(segment.source, memo);
    if (!probed) return std::unexpected(probed.error());
    if (probed->sample_rate != plan.header.sample_rate || probed->channels != plan.header.channels) {
      return std::unexpected(std::string("保真拼接要求相同采样率与声道；本次未做重采样或声道转换"));
    }
    folded = merge_source_format(folded, probed->source_format);
    // Tested before the subtraction, which would wrap to a huge unsigned length if the end came
    // first.
    if (segment.end < segment.start) return std::unexpected(std::string("无效的片段范围"));
    if (__builtin_add_overflow(plan.frames, segment.end - segment.start, &plan.frames)) {
      return std::unexpected(std::string("导出长度溢出"));
    }
    // Fade lengths count only when the request applies fades; without that they leave the output
    // format alone.
    if (request.apply_fades && (segment.fade_in > 0 || segment.fade_out > 0)) plan.processed = true;
  }

  if (plan.processed) {
    // One faded segment turns the whole file into float: 16-bit or 24-bit sources give Float32,
    // while a Float64 source or an integer one above 24 bits gives Float64.
    const bool wide = folded.kind == Kind::Float64 || (folded.kind == Kind::Integer && folded.bits > 24);
    plan.output_format = {wide ? Kind::Float64 : Kind::Float32, 0};
  } else {
    plan.output_format = folded;
  }
  const unsigned bits = written_bits(plan.output_format);
  const bool is_float = plan.output_format.kind != Kind::Integer;
  auto size = settle_size(plan.header.sample_rate, plan.header.channels, bits, plan.frames, is_float);
  if (!size) return std::unexpected(size.error());
  plan.header.is_float = is_float;
  plan.header.bits = static_cast<std::uint16_t>(bits);
  plan.header.byte_rate = size->byte_rate;
  // `settle_size` has refused sizes that do not fit, so neither narrowing loses bits.
  plan.header.data_size = static_cast<std::uint32_t>(size->data_size);
  plan.header.riff_size = static_cast<std::uint32_t>(size->riff_size);
  plan.header.frames = static_cast<std::uint32_t>(plan.frames);  // below the data size, so it fits
  return plan;
}

std::expected<void, std::string> write_export_wav(BufferedFile& file, const ExportPlan& plan,
                                                  const std::vector<ExportSegment>& segments,
                                                  std::set<std::string>& warnings) {
  const auto header = export_wav_header_bytes(plan.header);
  if (auto written = file.write(header.data(), header.size()); !written) return written;

  // The index jumps from run to run, and `run_end` returns at least the next index, so the loop
  // moves on even for a single segment.
  for (std::size_t index = 0; index < segments.size();) {
    const std::size_t end = run_end(segments, index);
    if (auto written = write_run(file, plan, segments, index, end, warnings); !written) return written;
    index = end;
  }
  // RIFF chunks start at even offsets. The pad byte is left out of the data size but is already
  // counted in the RIFF size.
  if (plan.header.data_size & 1) {
    const std::uint8_t pad = 0;
    if (auto written = file.write(&pad, 1); !written) return written;
  }
  // The data is synced while the file is still unnamed, so the name appears only after the sync
  // has succeeded.
  return file.sync_data();
}

std::expected<UnnamedFile, std::string> write_planned_export(const ExportRequest& request, const ExportPlan& plan,
                                                             std::set<std::string>& warnings) {
  const std::filesystem::path target(request.output_path);
  // Settled before any work, so an existing file is refused at once; naming the result checks again.
  struct stat existing;
  // `lstat` does not follow links, so even a symbolic link that points nowhere counts as an
  // existing file.
  if (::lstat(target.c_str(), &existing) == 0) return std::unexpected(not_new_text(EEXIST));
  // Only "no such file" lets the export go on; a folder that may not be searched, for one, is
  // refused here with the OS text.
  if (errno != ENOENT) return std::unexpected(not_new_text(errno));
  // A bare name such as out.wav has an empty parent path, which names no folder, so the current
  // one is used.
  auto created = create_unnamed_file(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
  if (!created) return std::unexpected(kNotNew + created.error());
  {
    // The writer gets a duplicate descriptor of its own, and `created` keeps the original, which
    // is needed to name the file. The block ends the writer before `created` is handed on.
    BufferedFile file(UniqueFd(::dup(created->file.get())));
    if (file.fd() < 0) {
      discard_unnamed_file(*created);
      return std::unexpected(not_new_text(errno));
    }
    if (auto written = write_export_wav(file, plan, request.segments, warnings); !written) {
      discard_unnamed_file(*created);
      return std::unexpected(written.error());
    }
  }
  return std::move(*created);
}

std::expected<ExportResult, std::string> finish_export(const ExportRequest& request, const ExportPlan& plan,
                                                       const std::set<std::string>& warnings, UnnamedFile& written) {
  // Comes after the last read and before the naming: a source changed halfway could have left old
  // and new audio mixed in the output.
  if (!fingerprints_unchanged(request)) {
    discard_unnamed_file(written);
    return std::unexpected(std::string("导出期间源文件改变，已取消本次输出"));
  }
  auto named = name_unnamed_file(written, request.output_path);
  // False means that the name was taken after the check made before writing; an error carries the
  // reason the naming failed.
  if (!named || !*named) {
    discard_unnamed_file(written);
    return std::unexpected(named ? not_new_text(EEXIST) : kNotNew + named.error());
  }
  discard_unnamed_file(written);
  ExportResult result;
  result.frames = plan.frames;
  result.sample_rate = plan.header.sample_rate;
  result.channels = plan.header.channels;
  result.bits_per_sample = plan.header.bits;
  result.sample_format = format_name(plan.output_format, plan.header.bits);
  result.processed = plan.processed;
  for (const std::string& warning : warnings) {
    // The set is already sorted and free of repeats, so of 25 warnings the first 20 in byte order
    // stay.
    if (result.decode_warnings.size() == 20) break;
    result.decode_warnings.push_back(warning);
  }
  return result;
}

std::expected<ExportResult, std::string> render_export(const ExportRequest& request) {
  // The system calls would cut the path at the NUL and write a file of another name.
  if (path_has_nul(request.output_path)) return std::unexpected(nul_in_path_text());
  auto plan = plan_export(request);
  if (!plan) return std::unexpected(plan.error());
  std::set<std::string> warnings;
  // From here on the unnamed file belongs to this function until `finish_export` names or discards
  // it.
  auto written = write_planned_export(request, *plan, warnings);
  if (!written) return std::unexpected(written.error());
  return finish_export(request, *plan, warnings, *written);
}

}  // namespace lumetra
