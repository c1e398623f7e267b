// vqk-decode FILE: decodes the audio track of FILE (the one the container marks as its default, else its
// first) with every decoder the library has and writes the little-endian sample stream ("VQKPCM01" ...
// "ENDPCM01") on standard output.
// Diagnostics go to standard error; exit code 0 only when the whole stream was written.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

static_assert(std::endian::native == std::endian::little, "the stream is written in host order");

constexpr std::size_t kBlockValues = 8192;

std::string library_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buffer{};
  av_strerror(code, buffer.data(), buffer.size());
  return buffer.data();
}

// The decoder of the track being taken, once it is open. A message from any other decoder (a video
// stream's, or another audio track's probed while the file is opened) says nothing about this audio.
const AVCodecContext* audio_decoder = nullptr;

bool from_another_decoder(void* context) {
  if (!context) return false;
  const AVClass* of = *static_cast<const AVClass* const*>(context);
  return of == avcodec_get_class() && context != audio_decoder;
}

// The library's messages without their "[name @ address]" prefix, which means nothing to an operator.
void log_line(void* context, int level, const char* format, va_list arguments) {
  if (level > av_log_get_level() || from_another_decoder(context)) return;
  char line[1024];
  int print_prefix = 0;
  av_log_format_line2(context, level, format, arguments, line, sizeof line, &print_prefix);
  std::fputs(line, stderr);
}

int fail(const std::string& text) {
  std::fprintf(stderr, "vqk-decode: %s\n", text.c_str());
  return 1;
}

struct Output {
  std::FILE* out = stdout;
  bool ok = true;
  void bytes(const void* data, std::size_t size) {
    if (ok && std::fwrite(data, 1, size, out) != size) ok = false;
  }
  void u32(std::uint32_t v) { bytes(&v, sizeof v); }
  void u64(std::uint64_t v) { bytes(&v, sizeof v); }
};

struct Format {
  std::uint32_t source_format = 2;
  std::uint32_t bits = 32;
};

// The precision the source had, from the decoder's sample type and the codec's raw depth.
Format source_precision(const AVCodecContext* codec, AVSampleFormat sample_format) {
  switch (av_get_packed_sample_fmt(sample_format)) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32: {
      const int container_bits = av_get_bytes_per_sample(sample_format) * 8;
      const int raw = codec->bits_per_raw_sample;
      return {1, static_cast<std::uint32_t>(raw > 0 && raw <= container_bits ? raw : container_bits)};
    }
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_S64:
      return {3, 64};
    default:
      return {2, 32};
  }
}

struct Decoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int stream = -1;
  AVRational time_base{0, 1};
  ~Decoder() {
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

struct Writer {
  Output output;
  bool header_written = false;
  int rate = 0;
  int input_channels = 0;
  AVSampleFormat input_format = AV_SAMPLE_FMT_NONE;
  std::uint32_t channels = 0;
  std::uint64_t frames = 0;
  std::vector<double> converted;
  // Set for an export, which must not mix channels down (the variable VQK_DECODE_KEEP_CHANNELS).
  bool keep_channels = false;
  const char* source_name = "";
  // Where the next packet should start by its time stamp, in the track's time base; unknown at first.
  std::int64_t expected_pts = AV_NOPTS_VALUE;
  std::vector<double> pending;  // the block being filled; a multiple of `channels` whenever it is written
};

// Writes the pending values as one block. Codecs hand out small frames (1024 samples of AAC, 960 of
// Opus); full blocks cut the reader's work per byte fourfold.
void write_block(Writer& w) {
  if (w.pending.empty()) return;
  w.output.u32(static_cast<std::uint32_t>(w.pending.size()));
  w.output.bytes(w.pending.data(), w.pending.size() * sizeof(double));
  w.pending.clear();
}

// The converter from the frame's layout and sample type to the stream's interleaved doubles.
std::string open_converter(Decoder& d, const Writer& w, const AVFrame* frame) {
  swr_free(&d.resampler);
  AVChannelLayout out_layout;
  av_channel_layout_default(&out_layout, static_cast<int>(w.channels));
  AVChannelLayout in_layout = frame->ch_layout;
  int rc = swr_alloc_set_opts2(&d.resampler, &out_layout, AV_SAMPLE_FMT_DBL, w.rate, &in_layout,
                               static_cast<AVSampleFormat>(frame->format), w.rate, 0, nullptr);
  if (rc >= 0) rc = swr_init(d.resampler);
  return rc < 0 ? "cannot convert samples: " + library_text(rc) : "";
}

// Audio the file's time stamps say is missing before this packet (a recorder's lost packets) is not in the
// stream: what follows comes early by that much, so it is reported. Packets, not frames, are compared: a
// decoder trims the frames the container marks as padding (the end of each part of a joined file), which
// leaves no hole in the packets' times.
void report_gap(const Decoder& d, Writer& w, const AVPacket* packet) {
  if (packet->pts == AV_NOPTS_VALUE || d.time_base.num <= 0) {
    w.expected_pts = AV_NOPTS_VALUE;
    return;
  }
  if (w.expected_pts != AV_NOPTS_VALUE) {
    const std::int64_t missing_us = av_rescale_q(packet->pts - w.expected_pts, d.time_base, AVRational{1, 1000000});
    if (missing_us > 10000) {
      const double at = w.rate > 0 ? static_cast<double>(w.frames) / w.rate : 0.0;
      std::fprintf(stderr, "gap in the audio: %.1f ms missing at %.3f s; what follows comes that much early\n",
                   static_cast<double>(missing_us) / 1000.0, at);
    }
  }
  w.expected_pts = packet->duration > 0 ? packet->pts + packet->duration : AV_NOPTS_VALUE;
}

// Converts one frame to interleaved doubles (stereo down-mix above two channels) and writes blocks.
std::string write_frame(Decoder& d, Writer& w) {
  const AVFrame* frame = d.frame;
  const auto sample_format = static_cast<AVSampleFormat>(frame->format);
  if (!w.header_written) {
    w.rate = frame->sample_rate;
    w.input_channels = frame->ch_layout.nb_channels;
    w.input_format = sample_format;
    w.channels = w.input_channels == 1 ? 1 : 2;
    if (w.rate <= 0 || w.input_channels <= 0) return "invalid audio format";
    if (w.keep_channels && w.input_channels > 2) {
      return std::string(w.source_name) + ": " + std::to_string(w.input_channels) +
             " channels; an export keeps the channel count, so only mono and stereo sources can be exported";
    }
    if (std::string error = open_converter(d, w, frame); !error.empty()) return error;
    const Format precision = source_precision(d.codec, sample_format);
    w.output.bytes("VQKPCM01", 8);
    w.output.u32(static_cast<std::uint32_t>(w.rate));
    w.output.u32(w.channels);
    w.output.u32(precision.source_format);
    w.output.u32(precision.bits);
    w.header_written = true;
  } else if (frame->sample_rate != w.rate) {
    return "the sample rate changes inside the stream";
  } else if (frame->ch_layout.nb_channels != w.input_channels || sample_format != w.input_format) {
    // A broadcast recording switches between stereo and 5.1; the stream's channels stay as they began.
    if (w.keep_channels && frame->ch_layout.nb_channels != w.input_channels) {
      return std::string(w.source_name) + ": the channel count changes inside the stream; an export keeps the channel count";
    }
    w.input_channels = frame->ch_layout.nb_channels;
    w.input_format = sample_format;
    if (std::string error = open_converter(d, w, frame); !error.empty()) return error;
  }
  w.converted.resize(static_cast<std::size_t>(frame->nb_samples) * w.channels);
  auto* out = reinterpret_cast<std::uint8_t*>(w.converted.data());
  const int made = swr_convert(d.resampler, &out, frame->nb_samples,
                               const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
  if (made < 0) return "cannot convert samples: " + library_text(made);
  const std::size_t values = static_cast<std::size_t>(made) * w.channels;
  for (std::size_t i = 0; i < values; ++i) {
    if (!std::isfinite(w.converted[i])) return "the decoder produced a non-finite sample";
  }
  for (std::size_t at = 0; at < values;) {
    const std::size_t n = std::min(kBlockValues - w.pending.size(), values - at);
    w.pending.insert(w.pending.end(), w.converted.begin() + static_cast<std::ptrdiff_t>(at),
                     w.converted.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    if (w.pending.size() == kBlockValues) write_block(w);
  }
  w.frames += static_cast<std::uint64_t>(made);
  return w.output.ok ? "" : "cannot write to standard output";
}

std::string receive_frames(Decoder& d, Writer& w) {
  for (;;) {
    const int rc = avcodec_receive_frame(d.codec, d.frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return "";
    if (rc == AVERROR_INVALIDDATA) {
      std::fprintf(stderr, "skipped damaged audio: %s\n", library_text(rc).c_str());
      continue;
    }
    if (rc < 0) return "decode: " + library_text(rc);
    std::string error = write_frame(d, w);
    av_frame_unref(d.frame);
    if (!error.empty()) return error;
  }
}

// The audio track the container marks as its default, else its first audio track; a track no decoder of
// the library reads is passed over.
int audio_track(const AVFormatContext* format) {
  int first = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || !avcodec_find_decoder(stream->codecpar->codec_id)) continue;
    if (stream->disposition & AV_DISPOSITION_DEFAULT) return static_cast<int>(i);
    if (first < 0) first = static_cast<int>(i);
  }
  return first;
}

std::string open_source(Decoder& d, const char* path) {
  if (int rc = avformat_open_input(&d.format, path, nullptr, nullptr); rc < 0) return library_text(rc);
  if (int rc = avformat_find_stream_info(d.format, nullptr); rc < 0) return library_text(rc);
  d.stream = audio_track(d.format);
  if (d.stream < 0) {
    for (unsigned i = 0; i < d.format->nb_streams; ++i) {
      if (d.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return "no decoder for the audio track";
    }
    return "no audio track: " + library_text(AVERROR_STREAM_NOT_FOUND);
  }
  for (unsigned i = 0; i < d.format->nb_streams; ++i) {
    if (static_cast<int>(i) != d.stream) d.format->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVStream* stream = d.format->streams[d.stream];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  d.codec = avcodec_alloc_context3(codec);
  if (!d.codec || !d.packet || !d.frame) return "out of memory";
  if (int rc = avcodec_parameters_to_context(d.codec, stream->codecpar); rc < 0) return library_text(rc);
  d.codec->pkt_timebase = stream->time_base;
  d.time_base = stream->time_base;
  audio_decoder = d.codec;
  if (int rc = avcodec_open2(d.codec, codec, nullptr); rc < 0) return library_text(rc);
  return "";
}

std::string decode_all(Decoder& d, Writer& w) {
  for (;;) {
    const int rc = av_read_frame(d.format, d.packet);
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return "demux: " + library_text(rc);
    if (d.packet->stream_index == d.stream) {
      report_gap(d, w, d.packet);
      const int sent = avcodec_send_packet(d.codec, d.packet);
      // A damaged packet (a cut file, a bad frame) is reported and skipped, as a player would;
      // the program shows the report as the decode's warning.
      if (sent == AVERROR_INVALIDDATA) {
        std::fprintf(stderr, "skipped damaged audio: %s\n", library_text(sent).c_str());
      } else if (sent < 0) {
        av_packet_unref(d.packet);
        return "decode: " + library_text(sent);
      }
    }
    av_packet_unref(d.packet);
    if (std::string error = receive_frames(d, w); !error.empty()) return error;
  }
  if (int rc = avcodec_send_packet(d.codec, nullptr); rc < 0 && rc != AVERROR_EOF) return "decode: " + library_text(rc);
  return receive_frames(d, w);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  av_log_set_callback(log_line);
  static char stdout_buffer[1 << 20];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

  Decoder decoder;
  if (std::string error = open_source(decoder, argv[1]); !error.empty()) return fail(error);
  Writer writer;
  writer.keep_channels = std::getenv("VQK_DECODE_KEEP_CHANNELS") != nullptr;
  writer.source_name = argv[1];
  if (std::string error = decode_all(decoder, writer); !error.empty()) return fail(error);
  if (!writer.header_written || writer.frames == 0) return fail("no audio samples decoded");
  write_block(writer);
  writer.output.u32(0);
  writer.output.u64(writer.frames);
  writer.output.bytes("ENDPCM01", 8);
  if (!writer.output.ok || std::fflush(stdout) != 0) return fail("cannot write to standard output");
  return 0;
}
