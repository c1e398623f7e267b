#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "process/unique_fd.hpp"

namespace lumetra {

/// Which demuxers and decoders a container may use: the built-in ("native") set of containers
/// and codecs, or everything the decoding library has.
enum class MediaScope { Native, Everything };

/// One audio track of a container.
struct MediaTrack {
  int id = 0;
  /// True for PCM (every variant) and FLAC, whose declared length is exact.
  bool exact_length_codec = false;
  /// Frames the container declares for the track; 0 when it declares none.
  std::uint64_t declared_frames = 0;
  /// For integer PCM whose packets are whole frames of fixed-size samples, the bytes of one sample;
  /// 0 for every other codec.
  unsigned integer_pcm_sample_bytes = 0;
};

/// One compressed packet read from a container.
class MediaPacket {
 public:
  MediaPacket();
  MediaPacket(MediaPacket&&) noexcept;
  MediaPacket& operator=(MediaPacket&&) noexcept;
  ~MediaPacket();

  /// The id of the track the packet belongs to.
  int track_id() const noexcept;
  /// The packet's size in bytes.
  std::size_t size() const noexcept;

 private:
  friend class MediaContainer;
  friend class MediaDecoder;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// An opened container: its audio tracks and a packet reader. Blocking file I/O; one thread.
class MediaContainer {
 public:
  /// Probes the container read through `file` (read-ahead of 65,536 bytes), with the file
  /// extension as a hint, gapless trimming on. Failure: the library's text.
  static std::expected<MediaContainer, std::string> open(UniqueFd file, const std::optional<std::string>& extension_hint,
                                                         MediaScope scope);

  MediaContainer(MediaContainer&&) noexcept;
  MediaContainer& operator=(MediaContainer&&) noexcept;
  ~MediaContainer();

  /// The audio tracks in container order; the first is the default.
  const std::vector<MediaTrack>& tracks() const noexcept;
  /// Reads the next packet into `packet`: true when one was read, false at the end of the
  /// stream. Failure: the library's text.
  std::expected<bool, std::string> read_packet(MediaPacket& packet);

 private:
  friend class MediaDecoder;
  struct Impl;
  explicit MediaContainer(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

/// How one decoded sample is stored.
enum class MediaSampleType { U8, S16, S32, S64, F32, F64 };

/// A decoded buffer; valid until the next call on its decoder.
struct MediaAudioBuffer {
  std::uint32_t sample_rate = 0;
  unsigned channels = 0;     // channels of the buffer's layout
  std::size_t frames = 0;    // frames holding samples
  std::size_t capacity = 0;  // frames the buffer has room for
  MediaSampleType type = MediaSampleType::F32;
  /// 24-bit PCM arrives as S32 with the sample in the upper bits; this is the source's depth.
  unsigned significant_bits = 0;
  bool planar = false;
  /// One plane per channel when planar, else one interleaved plane.
  std::span<const std::uint8_t* const> planes;
};

/// A decoder for one track of a container (no checksum checks). One thread.
class MediaDecoder {
 public:
  /// Creates the decoder for `track_id`. Failure: the library's text.
  static std::expected<MediaDecoder, std::string> open(const MediaContainer& container, int track_id);

  MediaDecoder(MediaDecoder&&) noexcept;
  MediaDecoder& operator=(MediaDecoder&&) noexcept;
  ~MediaDecoder();

  /// Feeds one packet. Failure: the library's text.
  std::expected<void, std::string> send(const MediaPacket& packet);
  /// Signals the end of input so that held-back frames come out.
  std::expected<void, std::string> send_end();
  /// The next decoded buffer, or nullptr when the decoder needs more input or is drained.
  std::expected<const MediaAudioBuffer*, std::string> receive();

 private:
  struct Impl;
  explicit MediaDecoder(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumetra
