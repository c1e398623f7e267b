#include "precise_edit/render_export.hpp"

#include <algorithm>
#include <limits>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "precise_edit/decode_for_edit.hpp"
#include "precise_edit/sample_encoding.hpp"
#include "files/os_error.hpp"
#include "wav/new_file.hpp"

namespace lumetra {
namespace {

using Kind = SourceSampleFormat::Kind;

const std::string kNotNew = "导出必须使用新文件，不能覆盖原音频：";

std::string not_new_text(int error) { return kNotNew + os_error_text(error); }

std::string format_name(SourceSampleFormat format, unsigned bits) {
  return (format.kind == Kind::Integer ? "PCM" : "Float") + std::to_string(bits);
}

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

std::expected<void, std::string> check_fingerprints(const ExportRequest& request) {
  for (const auto& [path, recorded] : request.fingerprints) {
    auto current = read_file_fingerprint(path);
    if (!current) return std::unexpected(current.error());
    if (*current != recorded) return std::unexpected(std::string("源文件已改变，请重新导入后再导出"));
  }
  return {};
}

bool fingerprints_unchanged(const ExportRequest& request) {
  for (const auto& [path, recorded] : request.fingerprints) {
    auto current = read_file_fingerprint(path);
    if (!current || *current != recorded) return false;
  }
  return true;
}

struct SettledSize {
  std::uint32_t byte_rate = 0;
  std::uint64_t data_size = 0;
  std::uint64_t riff_size = 0;
};

std::expected<SettledSize, std::string> settle_size(std::uint32_t rate, std::uint16_t channels, unsigned bits,
                                                    std::uint64_t frames, bool is_float) {
  SettledSize size;
  const std::uint64_t bytes = bits / 8;
  const std::uint64_t byte_rate = std::uint64_t{rate} * channels * bytes;
  if (byte_rate > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(std::string("采样率超出 WAV 范围"));
  size.byte_rate = static_cast<std::uint32_t>(byte_rate);
  if (__builtin_mul_overflow(std::uint64_t{channels} * bytes, frames, &size.data_size)) {
    return std::unexpected(std::string("导出文件过大"));
  }
  const std::uint64_t overhead = (is_float ? 48 : 36) + (size.data_size & 1);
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
    if (path == nullptr || next == nullptr || *next != *path) break;
    if (segments[i].end > segments[i].start) ranges.push_back({segments[i].start, segments[i].end - segments[i].start});
  }
  std::sort(ranges.begin(), ranges.end(), [](const FrameRange& a, const FrameRange& b) { return a.start < b.start; });
  std::vector<FrameRange> merged;
  for (const FrameRange& range : ranges) {
    if (!merged.empty() && range.start <= merged.back().start + merged.back().frames) {
      const std::uint64_t end = std::max(merged.back().start + merged.back().frames, range.start + range.frames);
      merged.back().frames = end - merged.back().start;
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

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

struct Decoded {
  EditBuffer buffer;
  const std::string* path = nullptr;  // the file it came from; null for a loaded source
};

std::expected<void, std::string> write_segment(BufferedFile& file, const ExportPlan& plan, const ExportSegment& segment,
                                               const EditBuffer& decoded) {
  const double* samples = edit_frames(decoded, segment.start, segment.end);
  const std::uint64_t length = segment.end - segment.start;
  if (!(samples && segment.start < segment.end && segment.fade_in <= length && segment.fade_out <= length)) {
    return std::unexpected(std::string("Invalid IN/OUT or fade length (OUT is exclusive)"));
  }
  const unsigned channels = plan.header.channels;
  const SampleEncoding encoding = sample_encoding(plan.output_format.kind, plan.header.bits);
  const bool fades = plan.processed && (segment.fade_in > 0 || segment.fade_out > 0);
  // Frames go through a small chunk so the file's buffer is fed in large pieces; faded frames are
  // scaled into a scratch block first.
  constexpr std::size_t kChunkFrames = 512;
  std::uint8_t chunk[kChunkFrames * 2 * 8];
  double scaled[kChunkFrames * 2];
  for (std::uint64_t f = segment.start; f < segment.end; f += kChunkFrames) {
    const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, segment.end - f));
    const double* in = samples + (f - segment.start) * channels;
    if (fades) {
      for (std::size_t i = 0; i < frames; ++i) {
        const double gain = fade_gain(segment, f + i);
        for (unsigned c = 0; c < channels; ++c) scaled[i * channels + c] = in[i * channels + c] * gain;
      }
      in = scaled;
    }
    const std::size_t used = encode_samples(in, frames * channels, encoding, chunk);
    if (auto written = file.write(chunk, used); !written) return written;
  }
  return {};
}

}  // namespace

SourceSampleFormat merge_source_format(SourceSampleFormat current, SourceSampleFormat next) {
  if (current.kind == Kind::Float64 || next.kind == Kind::Float64) return {Kind::Float64, 0};
  if (current.kind == Kind::Integer && next.kind == Kind::Integer) {
    return {Kind::Integer, std::max(current.bits, next.bits)};
  }
  const SourceSampleFormat other = current.kind == Kind::Float32 ? next : current;
  if (other.kind == Kind::Integer && other.bits > 24) return {Kind::Float64, 0};
  return {Kind::Float32, 0};
}

std::expected<ExportPlan, std::string> plan_export(const ExportRequest& request) {
  if (auto checked = check_fingerprints(request); !checked) return std::unexpected(checked.error());
  if (request.segments.empty()) return std::unexpected(std::string("请先添加导出片段"));

  ProbeMemo memo;
  auto first = probe_export_source(request.segments.front().source, memo);
  if (!first) return std::unexpected(first.error());
  ExportPlan plan;
  plan.header.sample_rate = first->sample_rate;
  plan.header.channels = first->channels;
  SourceSampleFormat folded = first->source_format;
  for (const ExportSegment& segment : request.segments) {
    auto probed = probe_export_source(segment.source, memo);
    if (!probed) return std::unexpected(probed.error());
    if (probed->sample_rate != plan.header.sample_rate || probed->channels != plan.header.channels) {
      return std::unexpected(std::string("保真拼接要求相同采样率与声道；本次未做重采样或声道转换"));
    }
    folded = merge_source_format(folded, probed->source_format);
    if (segment.end < segment.start) return std::unexpected(std::string("无效的片段范围"));
    if (__builtin_add_overflow(plan.frames, segment.end - segment.start, &plan.frames)) {
      return std::unexpected(std::string("导出长度溢出"));
    }
    if (request.apply_fades && (segment.fade_in > 0 || segment.fade_out > 0)) plan.processed = true;
  }

  if (plan.processed) {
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

  Decoded last;
  for (std::size_t index = 0; index < segments.size(); ++index) {
    const ExportSegment& segment = segments[index];
    const std::string* path = segment.source.file_path();
    const bool reuse = path != nullptr && last.path != nullptr && *last.path == *path;
    if (!reuse) {
      last = {};  // release the previous source before decoding the next
      // Only the frames this run of segments reads are kept; the whole file is still read and checked.
      const std::vector<FrameRange> wanted = wanted_frames(segments, index);
      auto decoded = decode_for_edit(segment.source, false, wanted);
      if (!decoded) return std::unexpected(decoded.error());
      if (decoded->sample_rate != plan.header.sample_rate || decoded->channels != plan.header.channels ||
          merge_source_format(decoded->source_format, plan.output_format) != plan.output_format) {
        return std::unexpected(std::string("源音频格式在预检后发生变化，未生成不一致的导出"));
      }
      if (decoded->warning) warnings.insert(*decoded->warning);
      last = Decoded{std::move(*decoded), path};
    }
    if (auto written = write_segment(file, plan, segment, last.buffer); !written) return written;
  }
  if (plan.header.data_size & 1) {
    const std::uint8_t pad = 0;
    if (auto written = file.write(&pad, 1); !written) return written;
  }
  return file.sync();
}

std::expected<UnnamedFile, std::string> write_planned_export(const ExportRequest& request, const ExportPlan& plan,
                                                             std::set<std::string>& warnings) {
  const std::filesystem::path target(request.output_path);
  // Settled before any work, so an existing file is refused at once; naming the result checks again.
  struct stat existing;
  if (::lstat(target.c_str(), &existing) == 0) return std::unexpected(not_new_text(EEXIST));
  if (errno != ENOENT) return std::unexpected(not_new_text(errno));
  auto created = create_unnamed_file(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
  if (!created) return std::unexpected(kNotNew + created.error());
  {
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
  if (!fingerprints_unchanged(request)) {
    discard_unnamed_file(written);
    return std::unexpected(std::string("导出期间源文件改变，已取消本次输出"));
  }
  auto named = name_unnamed_file(written, request.output_path);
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
    if (result.decode_warnings.size() == 20) break;
    result.decode_warnings.push_back(warning);
  }
  return result;
}

std::expected<ExportResult, std::string> render_export(const ExportRequest& request) {
  auto plan = plan_export(request);
  if (!plan) return std::unexpected(plan.error());
  std::set<std::string> warnings;
  auto written = write_planned_export(request, *plan, warnings);
  if (!written) return std::unexpected(written.error());
  return finish_export(request, *plan, warnings, *written);
}

}  // namespace lumetra
