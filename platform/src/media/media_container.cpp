/*
 * Reads audio files through the decoding library: a container splits a file into packets, and a
 * decoder turns one track's packets into sample buffers. A container has to be opened first,
 * because that checks that the library loaded, and the calls made through ff() rely on it. The
 * caller then opens a decoder for a track id, passes that track's packets from read_packet to
 * send, takes buffers from receive until it gives nullptr, and at the end calls send_end and
 * receives the rest. The native scope is enforced in two places: the demuxer at container open,
 * the codec at decoder open.
 */
#include "media/media_container.hpp"

#include <algorithm>

#include <array>
#include <cstring>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "files/read_at.hpp"
#include "media/ffmpeg_library.hpp"

namespace lumetra {
namespace {

constexpr int kReadAheadBytes = 65536;

// Reached only once the library has been opened: a container opens first, and it checks that.
const FfmpegLibrary& ff() { return *ffmpeg_library(); }

// Demuxers of the built-in path: WAV (and RF64), AIFF, CAF, MP4/QuickTime, Matroska/WebM, Ogg,
// and the raw MPEG audio and FLAC streams.
constexpr std::array<std::string_view, 8> kNativeDemuxers = {
    "wav", "aiff", "caf", "mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "ogg", "mp3", "flac"};

std::string library_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buffer{};
  // av_strerror is negative for a code it has no description for; the number is reported then.
  if (ff().av_strerror(code, buffer.data(), buffer.size()) < 0) return "Unknown error " + std::to_string(code);
  return buffer.data();
}

// Relies on the library numbering its codec ids in blocks: the PCM variants start the audio ids
// and end where ADPCM begins. Float and A-law PCM count here too, unlike in
// integer_pcm_sample_bytes.
bool is_pcm(AVCodecID id) { return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT; }
// Linear integer PCM whose every sample has the same size: its packets hold whole frames.
unsigned integer_pcm_sample_bytes(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S8: return 1;
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE: return 2;
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE: return 3;
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE: return 4;
    default: return 0;
  }
}

// The ADPCM block ends where the AMR ids begin.
bool is_adpcm(AVCodecID id) { return id >= AV_CODEC_ID_ADPCM_IMA_QT && id < AV_CODEC_ID_AMR_NB; }

bool is_native_codec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_VORBIS:
      return true;
    default:
      return is_pcm(id) || is_adpcm(id);
  }
}

bool is_native_demuxer(const char* name) {
  for (auto allowed : kNativeDemuxers) {
    // The whole name has to match, so the MP4 entry must be spelled as the library's full
    // comma-separated list, in the same order.
    if (allowed == name) return true;
  }
  return false;
}

void quiet_library_log() {
  static std::once_flag once;
  // The log level is one setting for the whole process, so setting it once is enough.
  std::call_once(once, [] { ff().av_log_set_level(AV_LOG_QUIET); });
}

// The library's read callback. A short read is a valid answer, but the end of the file must be
// reported as AVERROR_EOF and not as 0. A read interrupted by a signal is tried again, since it
// says nothing about the file.
int read_file(void* opaque, std::uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // AVSEEK_SIZE asks for the file's size and must not move the read position.
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return AVERROR(errno);
    return info.st_size;
  }
  // AVSEEK_FORCE is a flag of the library that lseek does not know, so it is masked out of whence.
  const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

std::uint32_t le32(const unsigned char* b) {
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would not
  // fit when shifted by 24.
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

std::uint64_t le64(const unsigned char* b) { return std::uint64_t{le32(b)} | std::uint64_t{le32(b + 4)} << 32; }

// The demuxer trims a WAV data chunk to what the file holds; the header's own size is the
// declared length that a cut file falls short of. 0 when the header declares none. A file too large
// for 32-bit sizes (RF64, BW64) leaves all ones in its data chunk's size and gives the size in its
// "ds64" chunk.
std::uint64_t wav_declared_frames(int fd) {
  unsigned char riff[12];
  if (!read_at(fd, 0, riff, sizeof riff)) return 0;
  const bool wide = std::memcmp(riff, "RF64", 4) == 0 || std::memcmp(riff, "BW64", 4) == 0;
  if (!wide && std::memcmp(riff, "RIFF", 4) != 0) return 0;
  // The first chunk follows the 12-byte header: four bytes of id, four of size, four of form type.
  std::uint64_t offset = 12;
  std::uint32_t block_align = 0;
  std::uint64_t wide_data_size = 0;
  // The limit bounds the walk through a file made of very many small chunks.
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char chunk[8];
    if (!read_at(fd, offset, chunk, sizeof chunk)) return 0;
    const std::uint32_t size = le32(chunk + 4);
    // The block align sits 12 bytes into the chunk's body, after the format tag (2), channels (2),
    // sample rate (4) and byte rate (4), so the body needs at least 14 bytes. It is the size of
    // one frame: 4 for 16-bit stereo.
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 14) {
      unsigned char align[2];
      if (!read_at(fd, offset + 8 + 12, align, sizeof align)) return 0;
      block_align = align[0] | align[1] << 8;
    } else if (wide && std::memcmp(chunk, "ds64", 4) == 0 && size >= 24) {
      unsigned char sizes[24];  // the whole file's, the data chunk's, the sample count
      if (!read_at(fd, offset + 8, sizes, sizeof sizes)) return 0;
      wide_data_size = le64(sizes + 8);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // With 176,400 bytes of data and a block align of 4 the result is 44,100 frames; a partial
      // last frame is dropped. The format chunk must come before the data chunk, and so must
      // "ds64" where it is needed, or the result is 0.
      const std::uint64_t data_size = wide && size == 0xFFFFFFFF ? wide_data_size : size;
      // Writers that stream leave 0 or all ones here.
      if (block_align == 0 || data_size == 0 || (!wide && size == 0xFFFFFFFF)) return 0;
      return data_size / block_align;
    }
    // Chunks are padded to an even length, and the size does not count the pad byte: a size of 5
    // advances 8 + 5 + 1 = 14 bytes. The 64-bit sum keeps a size near 4 GiB from wrapping.
    offset += 8 + std::uint64_t{size} + (size & 1);
  }
  return 0;
}

// Where a FLAC stream starts: after the ID3v2 tags that taggers put in front of it.
std::uint64_t flac_stream_start(int fd) {
  std::uint64_t offset = 0;
  // Several tags may follow one another; the loop stops at the first bytes that are not a tag, so
  // a file without tags gives 0.
  for (int tags = 0; tags < 8; ++tags) {
    unsigned char tag[10];
    if (!read_at(fd, offset, tag, sizeof tag) || std::memcmp(tag, "ID3", 3) != 0) break;
    // Its size is four 7-bit bytes, without the header and the footer the flags may announce.
    const std::uint64_t size = std::uint64_t{tag[6] & 0x7Fu} << 21 | std::uint64_t{tag[7] & 0x7Fu} << 14 |
                               std::uint64_t{tag[8] & 0x7Fu} << 7 | (tag[9] & 0x7Fu);
    // Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the offset moves by 267, or by 277 with a
    // footer.
    offset += 10 + size + ((tag[5] & 0x10) ? 10 : 0);
  }
  return offset;
}

// FLAC's STREAMINFO total (36 bits after rate, channels and depth); 0 means unknown.
std::uint64_t flac_declared_frames(int fd) {
  // Four bytes of marker, four of block header and the first 18 of STREAMINFO. The low seven bits
  // of the header's first byte are the block type, 0 for STREAMINFO; the top bit only marks the
  // last block and is ignored.
  unsigned char head[26];
  if (!read_at(fd, flac_stream_start(fd), head, sizeof head) || std::memcmp(head, "fLaC", 4) != 0 ||
      (head[4] & 0x7F) != 0)
    return 0;
  std::uint64_t packed = 0;
  // STREAMINFO's block and frame size limits fill bytes 8 to 17. The next 64 bits hold rate (20),
  // channels (3), depth (5) and total (36), so the total is the low 36 bits.
  for (int i = 18; i < 26; ++i) packed = packed << 8 | head[i];
  return packed & ((std::uint64_t{1} << 36) - 1);
}

}  // namespace

// ---- packet

struct MediaPacket::Impl {
  // Null when the library did not open, so a packet can be constructed before any container; the
  // destructor then has nothing to free.
  AVPacket* packet = ffmpeg_library() ? ff().av_packet_alloc() : nullptr;
  ~Impl() {
    if (packet) ff().av_packet_free(&packet);
  }
};

MediaPacket::MediaPacket() : impl_(std::make_unique<Impl>()) {}
MediaPacket::MediaPacket(MediaPacket&&) noexcept = default;
MediaPacket& MediaPacket::operator=(MediaPacket&&) noexcept = default;
MediaPacket::~MediaPacket() = default;
int MediaPacket::track_id() const noexcept { return impl_->packet->stream_index; }

std::size_t MediaPacket::size() const noexcept { return static_cast<std::size_t>(std::max(0, impl_->packet->size)); }

// ---- container

struct MediaContainer::Impl {
  // Destroyed after the destructor's body has run, so the descriptor's owner outlives the library
  // objects that read through it.
  UniqueFd file;
  // The library keeps the address of this field for its callbacks. Impl lives on the heap, so
  // moving the container leaves that address valid.
  int fd = -1;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  std::vector<MediaTrack> tracks;
  MediaScope scope = MediaScope::Native;

  // Built only after the library has been opened.
  ~Impl() {
    // The order matters. Closing the input leaves a custom io alone, but may still use it, so it
    // goes first. The buffer is freed separately, because freeing the io context does not free it,
    // and through io->buffer, because the library may have replaced the one it was given.
    ff().avformat_close_input(&format);
    if (io) ff().av_freep(&io->buffer);
    ff().avio_context_free(&io);
  }
};

MediaContainer::MediaContainer(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
MediaContainer::MediaContainer(MediaContainer&&) noexcept = default;
MediaContainer& MediaContainer::operator=(MediaContainer&&) noexcept = default;
MediaContainer::~MediaContainer() = default;

std::expected<MediaContainer, std::string> MediaContainer::open(UniqueFd file,
                                                               const std::optional<std::string>& extension_hint,
                                                               MediaScope scope) {
  // This check is what later calls through ff() depend on, the destructor of Impl included, so it
  // comes before Impl is built.
  if (const auto& library = ffmpeg_library(); !library) return std::unexpected(library.error());
  quiet_library_log();
  auto impl = std::make_unique<Impl>();
  impl->scope = scope;
  impl->file = std::move(file);
  impl->fd = impl->file.get();

  auto* buffer = static_cast<std::uint8_t*>(ff().av_malloc(kReadAheadBytes));
  if (!buffer) return std::unexpected(library_text(AVERROR(ENOMEM)));
  impl->io = ff().avio_alloc_context(buffer, kReadAheadBytes, 0, &impl->fd, read_file, nullptr, seek_file);
  // Until the io context exists nothing else owns the buffer, so it is freed here; afterwards the
  // destructor of Impl does it.
  if (!impl->io) {
    ff().av_free(buffer);
    return std::unexpected(library_text(AVERROR(ENOMEM)));
  }
  impl->format = ff().avformat_alloc_context();
  if (!impl->format) return std::unexpected(library_text(AVERROR(ENOMEM)));
  // The io must be attached before the input is opened, so that the library reads through the
  // callbacks and does not try to open the name.
  impl->format->pb = impl->io;
  impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;

  // The probe scores the name's extension; the name is never opened.
  const std::string hint_name = extension_hint ? "source." + *extension_hint : "source";
  // On failure the library frees the context and sets the pointer to null, so the destructor has
  // no format left to close.
  if (const int rc = ff().avformat_open_input(&impl->format, hint_name.c_str(), nullptr, nullptr); rc < 0) {
    return std::unexpected(library_text(rc));
  }
  // Checked before the stream search, so a refused container is not read any further.
  if (scope == MediaScope::Native && !is_native_demuxer(impl->format->iformat->name)) {
    return std::unexpected(std::string("Unsupported container format: ") + impl->format->iformat->name);
  }
  // This may read and decode some packets to complete the stream parameters; the library keeps
  // them, and read_packet still returns them.
  if (const int rc = ff().avformat_find_stream_info(impl->format, nullptr); rc < 0) {
    return std::unexpected(library_text(rc));
  }
  for (unsigned i = 0; i < impl->format->nb_streams; ++i) {
    const AVStream* stream = impl->format->streams[i];
    const AVCodecParameters* codec = stream->codecpar;
    if (codec->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    // The id is the stream's index in the file, not the position in tracks: with video at 0 and
    // audio at 1, the only track has id 1. Packets and MediaDecoder::open use the same numbering.
    MediaTrack track{.id = static_cast<int>(i)};
    track.exact_length_codec = is_pcm(codec->codec_id) || codec->codec_id == AV_CODEC_ID_FLAC;
    track.integer_pcm_sample_bytes = integer_pcm_sample_bytes(codec->codec_id);
    const std::string_view demuxer = impl->format->iformat->name;
    if (demuxer == "wav") {
      track.declared_frames = wav_declared_frames(impl->fd);
    } else if (demuxer == "flac") {
      track.declared_frames = flac_declared_frames(impl->fd);
    } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && codec->sample_rate > 0) {
      track.declared_frames = static_cast<std::uint64_t>(
          ff().av_rescale_q(stream->duration, stream->time_base, AVRational{1, codec->sample_rate}));
    }
    impl->tracks.push_back(track);
  }
  return MediaContainer(std::move(impl));
}

const std::vector<MediaTrack>& MediaContainer::tracks() const noexcept { return impl_->tracks; }

std::expected<bool, std::string> MediaContainer::read_packet(MediaPacket& packet) {
  // Releases the data of the previous read, so one packet object can serve the whole loop.
  ff().av_packet_unref(packet.impl_->packet);
  // Packets come from any stream of the file, not just the audio tracks, so the caller has to
  // compare track_id().
  const int rc = ff().av_read_frame(impl_->format, packet.impl_->packet);
  if (rc == AVERROR_EOF) return false;
  if (rc < 0) return std::unexpected(library_text(rc));
  return true;
}

// ---- decoder

struct MediaDecoder::Impl {
  AVCodecContext* context = nullptr;
  // Allocated with the Impl and checked in open; one frame, one buffer and one plane list are
  // reused by each receive.
  AVFrame* frame = ff().av_frame_alloc();
  MediaAudioBuffer buffer;
  std::vector<const std::uint8_t*> planes;

  ~Impl() {
    ff().av_frame_free(&frame);
    ff().avcodec_free_context(&context);
  }
};

MediaDecoder::MediaDecoder(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
MediaDecoder::MediaDecoder(MediaDecoder&&) noexcept = default;
MediaDecoder& MediaDecoder::operator=(MediaDecoder&&) noexcept = default;
MediaDecoder::~MediaDecoder() = default;

std::expected<MediaDecoder, std::string> MediaDecoder::open(const MediaContainer& container, int track_id) {
  const AVFormatContext* format = container.impl_->format;
  // The id is checked against the streams of the file, matching the numbering of MediaTrack::id.
  if (track_id < 0 || static_cast<unsigned>(track_id) >= format->nb_streams) {
    return std::unexpected(library_text(AVERROR_STREAM_NOT_FOUND));
  }
  const AVStream* stream = format->streams[track_id];
  const AVCodecID id = stream->codecpar->codec_id;
  if (container.impl_->scope == MediaScope::Native && !is_native_codec(id)) {
    return std::unexpected(std::string("Unsupported codec: ") + ff().avcodec_get_name(id));
  }
  const AVCodec* codec = ff().avcodec_find_decoder(id);
  if (!codec) return std::unexpected(std::string("Unsupported codec: ") + ff().avcodec_get_name(id));
  auto impl = std::make_unique<Impl>();
  impl->context = ff().avcodec_alloc_context3(codec);
  if (!impl->context || !impl->frame) return std::unexpected(library_text(AVERROR(ENOMEM)));
  if (const int rc = ff().avcodec_parameters_to_context(impl->context, stream->codecpar); rc < 0) {
    return std::unexpected(library_text(rc));
  }
  // Tells the decoder the unit of the packets' timestamps, which copying the codec parameters does
  // not carry over.
  impl->context->pkt_timebase = stream->time_base;
  if (const int rc = ff().avcodec_open2(impl->context, codec, nullptr); rc < 0) return std::unexpected(library_text(rc));
  return MediaDecoder(std::move(impl));
}

std::expected<void, std::string> MediaDecoder::send(const MediaPacket& packet) {
  // A decoder that is full answers EAGAIN, which is reported as a failure here, so call receive
  // until it gives nullptr before sending the next packet.
  if (const int rc = ff().avcodec_send_packet(impl_->context, packet.impl_->packet); rc < 0) {
    return std::unexpected(library_text(rc));
  }
  return {};
}

std::expected<void, std::string> MediaDecoder::send_end() {
  // A null packet switches the decoder to draining. AVERROR_EOF means that it was already
  // draining, so a repeated call succeeds.
  const int rc = ff().avcodec_send_packet(impl_->context, nullptr);
  if (rc < 0 && rc != AVERROR_EOF) return std::unexpected(library_text(rc));
  return {};
}

std::expected<const MediaAudioBuffer*, std::string> MediaDecoder::receive() {
  AVFrame* frame = impl_->frame;
  // Lets go of the samples behind the buffer returned last time, which is why that buffer is valid
  // only until now.
  ff().av_frame_unref(frame);
  const int rc = ff().avcodec_receive_frame(impl_->context, frame);
  // Both cases give nullptr; after send_end it means drained, before it more input is needed.
  if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return nullptr;
  if (rc < 0) return std::unexpected(library_text(rc));

  auto& buffer = impl_->buffer;
  const auto format = static_cast<AVSampleFormat>(frame->format);
  // Mapping to the packed format first lets the planar and interleaved variants share a case; the
  // layout itself is recorded in planar below.
  switch (ff().av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: buffer.type = MediaSampleType::U8; break;
    case AV_SAMPLE_FMT_S16: buffer.type = MediaSampleType::S16; break;
    case AV_SAMPLE_FMT_S32: buffer.type = MediaSampleType::S32; break;
    case AV_SAMPLE_FMT_S64: buffer.type = MediaSampleType::S64; break;
    case AV_SAMPLE_FMT_FLT: buffer.type = MediaSampleType::F32; break;
    case AV_SAMPLE_FMT_DBL: buffer.type = MediaSampleType::F64; break;
    default: return std::unexpected(library_text(AVERROR_PATCHWELCOME));
  }
  const int bytes = ff().av_get_bytes_per_sample(format);
  const int channels = frame->ch_layout.nb_channels;
  buffer.sample_rate = static_cast<std::uint32_t>(frame->sample_rate);
  buffer.channels = static_cast<unsigned>(channels);
  buffer.frames = static_cast<std::size_t>(frame->nb_samples);
  buffer.planar = ff().av_sample_fmt_is_planar(format) != 0;
  // linesize[0] is the byte size of one plane, so planar data divides by one sample and
  // interleaved data by a whole frame. Interleaved 16-bit stereo with 4,608 bytes has room for
  // 4,608 / 4 = 1,152 frames. Padding can make this larger than frames. A channel count of 0
  // counts as 1 to avoid dividing by zero.
  const int per_frame = buffer.planar ? bytes : bytes * (channels > 0 ? channels : 1);
  buffer.capacity = static_cast<std::size_t>(frame->linesize[0] / per_frame);
  const int raw_bits = impl_->context->bits_per_raw_sample;
  // A 24-bit source decoded to S32 reports 24 here. When the decoder gives no depth, or one wider
  // than the sample, the full width is used: 32 for S32.
  buffer.significant_bits = raw_bits > 0 && raw_bits <= bytes * 8 ? static_cast<unsigned>(raw_bits)
                                                                  : static_cast<unsigned>(bytes * 8);
  const int plane_count = buffer.planar ? channels : 1;
  // extended_data also covers layouts with more channels than the frame's fixed data array holds.
  // The span is set after the assignment, since assign may move the vector's storage.
  impl_->planes.assign(frame->extended_data, frame->extended_data + plane_count);
  buffer.planes = impl_->planes;
  return &buffer;
}

}  // namespace lumetra
