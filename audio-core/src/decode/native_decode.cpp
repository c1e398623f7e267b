/*
 * Decodes the first audio track packet by packet and hands interleaved f32 samples to the cache
 * writer. PacketLoop carries the state between packets: the format set by the first buffer, the
 * frame count and a reused conversion buffer. The decoder is drained after each packet sent to it
 * and once more after the end of input. Only then can the frame total be held against the declared
 * length.
 */
#include "decode/native_decode.hpp"

#include <limits>
#include <vector>

#include "decode/sample_conversion.hpp"
#include "import/file_extension.hpp"
#include "media/media_container.hpp"
#include "process/regular_file.hpp"

namespace lumetra {
namespace {

constexpr std::uint64_t kPacketBudgetBytes = 268'435'456;

struct PacketLoop {
  CacheWriter& writer;
  std::vector<float> converted;
  DecodedFormat format;
  bool decoded_any = false;
  std::uint64_t frames = 0;
};

std::expected<void, std::string> take_buffer(PacketLoop& loop, const MediaAudioBuffer& buffer) {
  if (buffer.channels != 1 && buffer.channels != 2) return std::unexpected(std::string("目前支持单声道或立体声音频源"));
  const auto channels = static_cast<std::uint16_t>(buffer.channels);
  if (!loop.decoded_any) {
    // The first decoded buffer, not the container's header, sets the format that decode_native
    // returns; later buffers must match it.
    loop.format = {buffer.sample_rate, channels};
    loop.decoded_any = true;
  } else if (buffer.sample_rate != loop.format.sample_rate || channels != loop.format.channels) {
    return std::unexpected(std::string("Midstream format changes are unsupported"));
  }
  // Dividing the budget avoids an overflow in the product. At 4 bytes a sample it allows
  // 67,108,864 mono or 33,554,432 stereo frames.
  if (buffer.capacity > kPacketBudgetBytes / (4 * channels)) {
    return std::unexpected(std::string("Decoder packet exceeds memory budget"));
  }
  // Sized by capacity, while only the first `count` samples, those of the frames really decoded,
  // are appended.
  loop.converted.resize(buffer.capacity * channels);
  const std::size_t count = buffer.frames * channels;
  if (!convert_to_f32(buffer, loop.converted)) return std::unexpected(std::string("音频包含无效采样值"));
  if (buffer.frames > std::numeric_limits<std::uint64_t>::max() - loop.frames) {
    return std::unexpected(std::string("音频长度溢出"));
  }
  loop.frames += buffer.frames;
  return append_cache_samples(loop.writer, channels, std::span<const float>(loop.converted.data(), count));
}

std::expected<void, std::string> drain(PacketLoop& loop, MediaDecoder& decoder) {
  for (;;) {
    auto buffer = decoder.receive();
    if (!buffer) return std::unexpected("Decode: " + buffer.error());
    // A null buffer ends this round without an error: the decoder has nothing more to give for
    // now.
    if (*buffer == nullptr) return {};
    if (auto taken = take_buffer(loop, **buffer); !taken) return taken;
  }
}

}  // namespace

std::expected<DecodedFormat, std::string> decode_native(std::string_view source_path, CacheWriter& writer) {
  auto file = open_regular_file(source_path);
  if (!file) return std::unexpected(file.error());
  auto container = MediaContainer::open(std::move(*file), file_extension(source_path), MediaScope::Native);
  if (!container) return std::unexpected(container.error());
  if (container->tracks().empty()) return std::unexpected(std::string("No audio track"));
  const MediaTrack track = container->tracks().front();
  // 0: no declared length to hold the decode against.
  const std::uint64_t declared = track.exact_length_codec ? track.declared_frames : 0;
  auto decoder = MediaDecoder::open(*container, track.id);
  if (!decoder) return std::unexpected(decoder.error());

  PacketLoop loop{.writer = writer, .converted = {}, .format = {}, .decoded_any = false, .frames = 0};
  MediaPacket packet;
  for (;;) {
    auto read = container->read_packet(packet);
    if (!read) return std::unexpected("Demux: " + read.error());
    if (!*read) break;
    // Packets of other tracks must not reach a decoder opened for this one.
    if (packet.track_id() != track.id) continue;
    if (auto sent = decoder->send(packet); !sent) return std::unexpected("Decode: " + sent.error());
    if (auto taken = drain(loop, *decoder); !taken) return std::unexpected(taken.error());
  }
  // Decoders may hold frames back until they see the end of input.
  if (auto sent = decoder->send_end(); !sent) return std::unexpected("Decode: " + sent.error());
  if (auto taken = drain(loop, *decoder); !taken) return std::unexpected(taken.error());

  if (!loop.decoded_any) return std::unexpected(std::string("未找到可解码音频"));
  // Only a shortfall fails: with 1,000 frames declared, 999 fail but 1,001 pass. choose_and_decode
  // compares this exact text to add its warning after a retry, so it must stay without a prefix.
  if (declared != 0 && loop.frames < declared) return std::unexpected(std::string(kCutBeforeDeclaredEnd));
  return loop.format;
}

}  // namespace lumetra
