/*
 * Turns an export source into interleaved doubles, or into its format alone. A file runs through
 * one loop: packets are read, sent to the decoder and drained buffer by buffer into an `EditLoop`,
 * which holds the format, the kept samples and the position in the source. The first decoded
 * buffer fixes the format, and later buffers must match it. With wanted ranges the position still
 * advances over every frame, since it decides which frames are kept and whether the file was cut
 * short. The public functions choose between loaded samples, this loop and the compatibility
 * decoder.
 */
#include "precise_edit/decode_for_edit.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "compat/compat_decoder_path.hpp"
#include "compat/compat_run.hpp"
#include "decode/decode_to_cache.hpp"
#include "decode/native_decode.hpp"
#include "import/file_extension.hpp"
#include "import/needs_compat_decoder.hpp"
#include "media/media_container.hpp"
#include "memory/huge_pages.hpp"
#include "process/regular_file.hpp"

namespace lumetra {
namespace {

constexpr std::uint64_t kPacketBudgetBytes = 268'435'456;
// Also serves as a signal: `decode_for_edit` compares the native error with this text to tell a
// refused layout from a failed read, so both places must use the same constant.
constexpr std::string_view kEditChannelRefusal = "保真剪辑当前支持单声道与立体声";

std::string channel_count_refusal(const std::string& path) {
  return "导出不转换声道数：" + path + " 不是单声道或立体声音频，请先转为单声道或立体声";
}

// `index` counts values of T, not bytes. Copying with `memcpy` keeps the read valid when the bytes
// are not aligned for T.
template <class T>
T load(const std::uint8_t* bytes, std::size_t index) {
  T value;
  std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
  return value;
}

// Converts the samples of frames `from` to `to` of the buffer into `out`, interleaved; returns false on a
// non-finite value.
template <class T, class Convert>
bool convert_into(const MediaAudioBuffer& buffer, std::size_t from, std::size_t to, double* out, Convert convert) {
  const unsigned channels = buffer.channels;
  bool finite = true;
  if (buffer.planar) {
    for (unsigned c = 0; c < channels; ++c) {
      const std::uint8_t* plane = buffer.planes[c];
      for (std::size_t f = from; f < to; ++f) {
        const double value = convert(load<T>(plane, f));
        // Collected without an early exit, so `out` is filled completely even when the result is
        // false.
        finite &= std::isfinite(value);
        // Output positions are relative to `from`: with `from` 2 in stereo, frame 3 of channel 1
        // lands at (3 - 2) * 2 + 1 = 3.
        out[(f - from) * channels + c] = value;
      }
    }
  } else {
    const std::uint8_t* plane = buffer.planes[0];
    const std::size_t end = to * channels;
    for (std::size_t i = from * channels; i < end; ++i) {
      const double value = convert(load<T>(plane, i));
      finite &= std::isfinite(value);
      out[i - from * channels] = value;
    }
  }
  return finite;
}

// Integers are divided by half their range, so the lowest value becomes exactly -1.0 and the
// highest stays just below 1.0: for S16, -32768 gives -1.0 and 32767 about 0.99997. U8 is centred
// on 128, so 128 gives 0.0. A double holds the results of the 8, 16 and 32-bit types exactly,
// while large S64 values are rounded. Float samples pass unscaled and may lie outside -1 to 1.
bool convert_buffer(const MediaAudioBuffer& buffer, std::size_t from, std::size_t to, double* out) {
  switch (buffer.type) {
    case MediaSampleType::U8:
      return convert_into<std::uint8_t>(buffer, from, to, out, [](std::uint8_t x) { return x / 128.0 - 1.0; });
    case MediaSampleType::S16:
      return convert_into<std::int16_t>(buffer, from, to, out, [](std::int16_t x) { return x / 32768.0; });
    case MediaSampleType::S32:
      return convert_into<std::int32_t>(buffer, from, to, out, [](std::int32_t x) { return x / 2147483648.0; });
    case MediaSampleType::S64:
      return convert_into<std::int64_t>(buffer, from, to, out,
                                        [](std::int64_t x) { return static_cast<double>(x) / 9223372036854775808.0; });
    case MediaSampleType::F32:
      return convert_into<float>(buffer, from, to, out, [](float x) { return static_cast<double>(x); });
    case MediaSampleType::F64:
      return convert_into<double>(buffer, from, to, out, [](double x) { return x; });
  }
  return false;
}

// Whether frames `from` to `to` hold only finite values; integer samples always do.
template <class T>
bool finite_in(const MediaAudioBuffer& buffer, std::size_t from, std::size_t to) {
  bool finite = true;
  // Planar data has one value per frame in each plane; interleaved data has a single plane with
  // `channels` values per frame. `width` turns frame numbers into value indices for either layout.
  const unsigned planes = buffer.planar ? buffer.channels : 1;
  const std::size_t width = buffer.planar ? 1 : buffer.channels;
  for (unsigned p = 0; p < planes; ++p) {
    for (std::size_t i = from * width; i < to * width; ++i) finite &= std::isfinite(load<T>(buffer.planes[p], i));
  }
  return finite;
}

bool skipped_frames_finite(const MediaAudioBuffer& buffer, std::size_t from, std::size_t to) {
  // An empty range is normal: `keep_wanted` asks for one when a wanted range begins at the
  // packet's first frame or ends at its last.
  if (from >= to) return true;
  if (buffer.type == MediaSampleType::F32) return finite_in<float>(buffer, from, to);
  if (buffer.type == MediaSampleType::F64) return finite_in<double>(buffer, from, to);
  return true;
}

// `take_buffer` compares this result across buffers, so a changed declared width counts as a
// change of format just as a changed sample type does.
SourceSampleFormat format_of(const MediaAudioBuffer& buffer) {
  using Kind = SourceSampleFormat::Kind;
  switch (buffer.type) {
    case MediaSampleType::U8: return {Kind::Integer, 8};
    case MediaSampleType::S16: return {Kind::Integer, 16};
    case MediaSampleType::S32:
    case MediaSampleType::S64: {
      // 24-bit and narrower sources arrive in 32-bit words; the declared width is their precision.
      const unsigned bits = buffer.significant_bits == 0 ? 32 : std::min(buffer.significant_bits, 32u);
      return {Kind::Integer, static_cast<std::uint8_t>(bits)};
    }
    case MediaSampleType::F32: return {Kind::Float32, 0};
    case MediaSampleType::F64: return {Kind::Float64, 0};
  }
  return {};
}

// State of one file's decode, shared by the packet loop and the helpers that take buffers.
// `seen_samples` divided by the channel count is the source position of the next frame, so
// everything that passes over frames must advance it.
struct EditLoop {
  bool header_only = false;
  EditBuffer result;
  bool decoded_any = false;
  bool done = false;  // a header-only run has its format
  std::uint64_t declared_frames = 0;  // room to reserve up front; 0 when unknown
  std::span<const FrameRange> wanted;  // sorted, apart; empty: every frame is kept
  std::uint64_t seen_samples = 0;      // samples decoded, kept or not
};

// Frames of [first, first + frames) that fall in the wanted ranges.
std::uint64_t wanted_frames_in(std::span<const FrameRange> wanted, std::uint64_t first, std::uint64_t frames) {
  // A range of 50 frames from 100 and a packet of 100 frames from 120 overlap from 120 to 150,
  // which counts 30. Overlapping ranges would be counted twice, so they must lie apart.
  std::uint64_t kept = 0;
  for (const FrameRange& range : wanted) {
    const std::uint64_t from = std::max(range.start, first);
    const std::uint64_t to = std::min(range.start + range.frames, first + frames);
    if (from < to) kept += to - from;
  }
  return kept;
}

// Room for every kept frame at once, so the samples are never moved.
void reserve_samples(EditLoop& loop, std::uint16_t channels) {
  std::vector<double>& samples = loop.result.samples;
  std::uint64_t frames = loop.declared_frames;
  if (!loop.wanted.empty()) {
    std::uint64_t wanted = 0;
    for (const FrameRange& range : loop.wanted) wanted += range.frames;
    // Both numbers are upper bounds, so the smaller one is enough: a declared length of 1000
    // frames with 5000 wanted reserves 1000.
    frames = frames == 0 ? wanted : std::min(frames, wanted);
  }
  if (frames == 0) return;
  // The cap keeps a file that declares an enormous length from reserving more than a decode may
  // hold.
  samples.reserve(std::min<std::uint64_t>(frames * channels, edit_sample_cap));
  // Given right after the reservation, before samples are written into the new memory.
  advise_huge_pages(samples.data(), samples.capacity() * sizeof(double));
}

// Appends the buffer's frames `from` to `to` (packet-relative) to the samples.
bool keep_frames(EditLoop& loop, const MediaAudioBuffer& buffer, std::size_t from, std::size_t to) {
  std::vector<double>& samples = loop.result.samples;
  const std::size_t held = samples.size();
  // The vector grows first and the conversion then writes straight into the new tail. On a
  // non-finite value the tail stays in place, and the caller gives up the whole decode.
  samples.resize(held + (to - from) * buffer.channels);
  return convert_buffer(buffer, from, to, samples.data() + held);
}

// Keeps the packet's frames that fall in the wanted ranges; the rest is only checked.
bool keep_wanted(EditLoop& loop, const MediaAudioBuffer& buffer, std::uint64_t first) {
  const std::uint64_t last = first + buffer.frames;
  std::vector<FrameRange>& kept = loop.result.kept;
  // Packet-relative end of what has been checked so far. For a packet of 500 frames from 1000 and
  // a range of 100 from 1200, frames 0 to 200 are only checked, 200 to 300 are converted and kept,
  // and the call after the loop checks 300 to 500.
  std::size_t checked = 0;
  for (const FrameRange& range : loop.wanted) {
    const std::uint64_t from = std::max(range.start, first);
    const std::uint64_t to = std::min(range.start + range.frames, last);
    if (from >= to) continue;
    if (!skipped_frames_finite(buffer, checked, from - first)) return false;
    if (!keep_frames(loop, buffer, from - first, to - first)) return false;
    // A range that spans packets arrives in pieces, which are joined here: a piece of 300 frames
    // from 1200 followed by one starting at 1500 becomes a single entry. Wanted ranges that touch
    // are joined the same way.
    if (!kept.empty() && kept.back().start + kept.back().frames == from) {
      kept.back().frames += to - from;
    } else {
      kept.push_back({from, to - from});
    }
    checked = to - first;
  }
  return skipped_frames_finite(buffer, checked, buffer.frames);
}

// Checks one decoded buffer and takes it in. The format comes first because a header-only run
// needs nothing else, and the size limits come before anything is reserved or converted.
std::expected<void, std::string> take_buffer(EditLoop& loop, const MediaAudioBuffer& buffer) {
  if (buffer.sample_rate == 0 || (buffer.channels != 1 && buffer.channels != 2)) {
    return std::unexpected(std::string(kEditChannelRefusal));
  }
  const auto channels = static_cast<std::uint16_t>(buffer.channels);
  const SourceSampleFormat format = format_of(buffer);
  if (!loop.decoded_any) {
    loop.result.sample_rate = buffer.sample_rate;
    loop.result.channels = channels;
    loop.result.source_format = format;
    loop.decoded_any = true;
  } else if (buffer.sample_rate != loop.result.sample_rate || channels != loop.result.channels ||
             format != loop.result.source_format) {
    return std::unexpected(std::string("源文件在中途改变音频格式"));
  }
  // Stops once the format is recorded; the samples of this buffer are neither converted nor
  // checked.
  if (loop.header_only) {
    loop.done = true;
    return {};
  }
  // Allows four bytes per sample: a stereo buffer may have a capacity of 268,435,456 / 8 =
  // 33,554,432, a mono one twice that.
  if (buffer.capacity > kPacketBudgetBytes / (4 * channels)) {
    return std::unexpected(std::string("解码数据包超过内存限制"));
  }
  const std::size_t count = buffer.frames * channels;
  // Must be read before `seen_samples` grows below, as it is the source position of this buffer's
  // first frame.
  const std::uint64_t first = loop.seen_samples / channels;
  // The cap bounds what is held: every sample of a whole decode, the kept frames of a partial one, so a
  // short region of a long source is cut as any other.
  const std::uint64_t held = loop.result.samples.size();
  const std::uint64_t adding = loop.wanted.empty() ? count : wanted_frames_in(loop.wanted, first, buffer.frames) * channels;
  // Compares with the room left instead of adding, so the sum cannot overflow; the `min` keeps the
  // subtraction from wrapping below zero.
  if (adding > edit_sample_cap - std::min(held, edit_sample_cap)) {
    return std::unexpected(std::string("单文件剪辑解码超过内存限制，请分段处理"));
  }
  if (loop.seen_samples == 0) reserve_samples(loop, channels);
  loop.seen_samples += count;
  const bool finite = loop.wanted.empty() ? keep_frames(loop, buffer, 0, buffer.frames) : keep_wanted(loop, buffer, first);
  if (!finite) return std::unexpected(std::string("音频包含非有限采样值"));
  return {};
}

// Integer PCM cannot hold a non-finite value nor change its format between packets, so a packet that lies
// wholly outside the wanted frames needs no decode: counting its frames is all a whole decode would learn.
bool skip_unwanted_packet(EditLoop& loop, const MediaTrack& track, const MediaPacket& packet) {
  // At least one buffer must have been decoded, because the channel count used below comes from
  // it. A header-only run has to reach the decoder for its format.
  if (loop.wanted.empty() || loop.header_only || !loop.decoded_any || track.integer_pcm_sample_bytes == 0) return false;
  const std::size_t frame_bytes = track.integer_pcm_sample_bytes * loop.result.channels;
  // A packet that is empty or ends inside a frame cannot be counted by its size, so it goes to the
  // decoder.
  if (packet.size() == 0 || packet.size() % frame_bytes != 0) return false;
  const std::uint64_t frames = packet.size() / frame_bytes;
  const std::uint64_t count = frames * loop.result.channels;
  const std::uint64_t first = loop.seen_samples / loop.result.channels;
  for (const FrameRange& range : loop.wanted) {
    // Both spans exclude their end, so a packet of frames 0 to 1000 does not touch a range
    // starting at 1000 and is skipped.
    if (range.start < first + frames && first < range.start + range.frames) return false;
  }
  // Without this, later packets would seem to start too early, the wrong frames would be kept and
  // the declared length would look unmet.
  loop.seen_samples += count;
  return true;
}

std::expected<void, std::string> drain(EditLoop& loop, MediaDecoder& decoder) {
  while (!loop.done) {
    auto buffer = decoder.receive();
    if (!buffer) return std::unexpected(buffer.error());
    // A null buffer is not an error: the decoder has nothing more to give until it is sent another
    // packet or the end of input.
    if (*buffer == nullptr) return {};
    if (auto taken = take_buffer(loop, **buffer); !taken) return taken;
  }
  return {};
}

std::expected<EditBuffer, std::string> decode_file_natively(const std::string& path, bool header_only,
                                                           std::span<const FrameRange> wanted) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  auto container = MediaContainer::open(std::move(*file), file_extension(path), MediaScope::Native);
  if (!container) return std::unexpected(container.error());
  if (container->tracks().empty()) return std::unexpected(std::string("音频文件没有可解码轨道"));
  const MediaTrack track = container->tracks().front();
  // Zero turns off both uses of the length, the reservation up front and the check for a file that
  // ends early.
  const std::uint64_t declared = track.exact_length_codec ? track.declared_frames : 0;  // 0: none to hold to
  auto decoder = MediaDecoder::open(*container, track.id);
  if (!decoder) return std::unexpected(decoder.error());

  EditLoop loop{.header_only = header_only, .result = {}, .decoded_any = false, .done = false,
                .declared_frames = declared, .wanted = wanted, .seen_samples = 0};
  MediaPacket packet;
  while (!loop.done) {
    auto read = container->read_packet(packet);
    if (!read) return std::unexpected(read.error());
    if (!*read) break;
    if (packet.track_id() != track.id) continue;
    if (skip_unwanted_packet(loop, track, packet)) continue;
    if (auto sent = decoder->send(packet); !sent) return std::unexpected(sent.error());
    if (auto taken = drain(loop, *decoder); !taken) return std::unexpected(taken.error());
  }
  // A header-only run leaves here, before the length and emptiness checks, which make sense only
  // after reading to the end.
  if (loop.done) return std::move(loop.result);
  // Decoders may hold frames back until they see the end of input.
  if (auto sent = decoder->send_end(); !sent) return std::unexpected(sent.error());
  if (auto taken = drain(loop, *decoder); !taken) return std::unexpected(taken.error());
  if (loop.done) return std::move(loop.result);

  // The test on `decoded_any` avoids dividing by a channel count that was never set.
  const std::uint64_t frames = loop.decoded_any ? loop.seen_samples / loop.result.channels : 0;
  // Comes before the empty check, so a file that declares frames but yields none is reported as
  // cut. More frames than declared are accepted.
  if (declared != 0 && frames < declared) return std::unexpected(std::string(kCutBeforeDeclaredEnd));
  if (!loop.decoded_any || loop.seen_samples == 0) return std::unexpected(std::string("空音频文件"));
  // In a partial decode the size of `samples` no longer tells the length of the source, so it is
  // recorded separately.
  if (!wanted.empty()) loop.result.source_frames = frames;
  return std::move(loop.result);
}

std::expected<EditBuffer, std::string> widen_loaded(const DecodedSource& source, bool header_only) {
  // The samples are checked even for a header-only request, so invalid loaded data is refused at
  // probing already.
  if (auto checked = check_pcm(source.samples, source.sample_rate, source.channels); !checked) {
    return std::unexpected(checked.error());
  }
  EditBuffer buffer;
  buffer.sample_rate = source.sample_rate;
  buffer.channels = source.channels;
  buffer.source_format = {SourceSampleFormat::Kind::Float32, 0};
  if (!header_only) buffer.samples.assign(source.samples.samples.begin(), source.samples.samples.end());
  return buffer;
}

}  // namespace

std::expected<EditBuffer, std::string> decode_native_for_edit(const ExportSource& source, bool header_only,
                                                             std::span<const FrameRange> wanted) {
  if (const auto* loaded = std::get_if<ExportSource::Loaded>(&source.value)) {
    if (!loaded->source) return std::unexpected(std::string("Invalid PCM: expected nonempty finite mono/stereo data"));
    // `wanted` is not applied to a loaded source; the caller gets all its frames.
    return widen_loaded(*loaded->source, header_only);
  }
  return decode_file_natively(*source.file_path(), header_only, wanted);
}

// Only the native file decode receives `wanted`. Loaded sources and both compatibility calls are
// made without it, so a caller must not assume the result is limited to those ranges.
std::expected<EditBuffer, std::string> decode_for_edit(const ExportSource& source, bool header_only,
                                                      std::span<const FrameRange> wanted) {
  const std::string* path = source.file_path();
  if (path == nullptr) return decode_native_for_edit(source, header_only);
  // The compatibility decoder mixes sources of more than two channels down to stereo; an export refuses them.
  const CompatDecoder keeping{.program = compat_decoder_path().get(), .deadlines = {}, .keep_channels = true};
  // These files skip the built-in decoders altogether, so a failure here is final and its error is
  // returned unchanged.
  if (needs_compat_decoder(*path)) return run_compat_decoder(keeping, *path, header_only);

  auto native = decode_native_for_edit(source, header_only, wanted);
  if (native) return native;
  // A refused channel layout ends the attempt before the compatibility decoder is tried, and the
  // text is replaced by one that names the file.
  if (native.error() == kEditChannelRefusal) return std::unexpected(channel_count_refusal(*path));
  if (compat_decoder_path().get() == nullptr) return native;
  auto compat = run_compat_decoder(keeping, *path, header_only);
  if (compat) return compat;
  return std::unexpected("源读取失败：" + native.error() + "；兼容读取失败：" + compat.error());
}

std::expected<EditBuffer, std::string> probe_export_source(const ExportSource& source, ProbeMemo& memo) {
  const std::string* path = source.file_path();
  if (path != nullptr) {
    if (auto known = memo.find(*path); known != memo.end()) {
      // Rebuilt from the memo with the rate, format and channels alone; the other fields keep
      // their defaults.
      EditBuffer buffer;
      buffer.sample_rate = known->second.sample_rate;
      buffer.source_format = known->second.source_format;
      buffer.channels = known->second.channels;
      return buffer;
    }
  }
  auto probed = decode_for_edit(source, true);
  if (!probed) return probed;
  // Only successes are stored, so a file that failed is probed again next time. Loaded sources
  // have no path to serve as a key and are checked on each call.
  if (path != nullptr) memo[*path] = ProbedFormat{probed->sample_rate, probed->source_format, probed->channels};
  return probed;
}

}  // namespace lumetra
