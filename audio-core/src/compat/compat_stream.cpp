/*
 * Turns the decoder's byte stream on a pipe into checked messages on a bounded channel. Control
 * runs from `read_compat_stream` through `stream_messages`, which pulls fields from `PipeReader`
 * in the stream's order: magic, four header fields, counted blocks, a zero count, the frame total
 * and the trailer. A failed read or check ends that walk with a text, which goes out as the last
 * message unless the receiver has gone. The declared frame total is passed on without being
 * compared with the samples sent.
 */
#include "compat/compat_stream.hpp"

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <expected>
#include <span>
#include <unistd.h>
#include <vector>

#include "files/os_error.hpp"
#include "process/pipe_capacity.hpp"
#include "process/read_or_cancel.hpp"

namespace lumetra {
namespace {

static_assert(std::endian::native == std::endian::little, "the stream is read in host order");

// Counts values, not frames, so a stereo block holds at most 4096 frames. It also bounds what a
// count from the pipe can make the reader allocate: 8192 doubles, 64 KiB.
constexpr std::uint32_t kMaxBlockValues = 8192;
// The decoder writes megabytes a second: a pipe and reads of this size wake the decoder and the reader
// a few hundred times for a 10-minute file instead of many thousands.
constexpr std::size_t kPipeBytes = 1 << 20;
constexpr std::size_t kReadBufferBytes = 1 << 20;

// Buffered exact reads from the pipe, so the small header fields cost no system call each.
class PipeReader {
 public:
  PipeReader(int fd, int cancel_fd) : fd_(fd), cancel_fd_(cancel_fd), buffer_(kReadBufferBytes) {}

  std::expected<void, std::string> read_exact(std::span<std::byte> into) {
    // A request may span several fills: with 3 bytes buffered and 8 wanted, the first pass copies
    // 3 and the next refills and copies 5.
    while (!into.empty()) {
      if (begin_ == end_) {
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
        // Here the end of the pipe is an error because bytes are still owed; `more_follows` takes
        // the same end as a plain "no".
        if (!*filled) return std::unexpected(std::string("failed to fill whole buffer"));
      }
      const std::size_t n = std::min(into.size(), end_ - begin_);
      std::memcpy(into.data(), buffer_.data() + begin_, n);
      begin_ += n;
      into = into.subspan(n);
    }
    return {};
  }

  /// True when at least one more byte follows.
  std::expected<bool, std::string> more_follows() {
    if (begin_ != end_) return true;
    return fill();
  }

 private:
  // Overwrites the buffer from its start, so it may be called only once the buffered bytes are
  // used up; both callers check that `begin_` equals `end_`.
  std::expected<bool, std::string> fill() {
    for (;;) {
      const ssize_t got = read_or_cancel(fd_, buffer_.data(), buffer_.size(), cancel_fd_);
      if (got > 0) {
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
        return true;
      }
      if (got == 0) return false;
      if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
  }

  int fd_;
  int cancel_fd_;
  std::vector<std::byte> buffer_;  // on the heap: the reader thread has a 2 MiB stack
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

template <class T>
std::expected<T, std::string> read_value(PipeReader& reader) {
  T value{};
  auto got = reader.read_exact(std::as_writable_bytes(std::span(&value, 1)));
  if (!got) return std::unexpected(got.error());
  return value;
}

bool header_in_range(const CompatStreamHeader& h) {
  if (h.sample_rate < 1 || h.sample_rate > 768000) return false;
  if (h.channels < 1 || h.channels > 2) return false;
  if (h.bits_per_sample < 1 || h.bits_per_sample > 64) return false;
  // Float formats need their exact width, so 24-bit float is refused, while integer PCM may have 1
  // to 32 bits.
  switch (h.source_format) {
    case 1: return h.bits_per_sample <= 32;
    case 2: return h.bits_per_sample == 32;
    case 3: return h.bits_per_sample == 64;
    default: return false;
  }
}

// Sends messages until the stream ends; the first failure is returned instead.
std::expected<void, std::string> stream_messages(PipeReader& reader, ChannelSender<CompatMessage>& sender,
                                                 bool& receiver_gone) {
  // A refused send means the receiver has gone. The walk then returns success, and `receiver_gone`
  // keeps the caller from sending more.
  auto send = [&](CompatMessage message) {
    if (!sender.send(std::move(message))) receiver_gone = true;
    return !receiver_gone;
  };
  std::array<char, 8> magic{};
  if (auto got = reader.read_exact(std::as_writable_bytes(std::span(magic))); !got) return got;
  if (std::memcmp(magic.data(), "VQKPCM01", 8) != 0) return std::unexpected(std::string("兼容解码器响应格式无效"));

  std::array<std::uint32_t, 4> fields{};
  if (auto got = reader.read_exact(std::as_writable_bytes(std::span(fields))); !got) return got;
  const CompatStreamHeader header{fields[0], fields[1], fields[2], fields[3]};
  if (!header_in_range(header)) return std::unexpected(std::string("兼容解码器返回不支持的采样格式"));
  if (!send(header)) return {};

  for (;;) {
    auto count = read_value<std::uint32_t>(reader);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    // Three values in a stereo stream would leave half a frame. The header check has already ruled
    // out zero channels, so the remainder is defined.
    if (*count > kMaxBlockValues || *count % header.channels != 0) {
      return std::unexpected(std::string("兼容解码数据块超出限制或不完整"));
    }
    CompatSamples block;
    block.values.resize(*count);
    if (auto got = reader.read_exact(std::as_writable_bytes(std::span(block.values))); !got) return got;
    // The whole block is checked before it is sent, so the receiver gets no part of a block with a
    // NaN or an infinity.
    for (double value : block.values) {
      if (!std::isfinite(value)) return std::unexpected(std::string("音频包含非有限采样值"));
    }
    if (!send(std::move(block))) return {};
  }

  auto total = read_value<std::uint64_t>(reader);
  if (!total) return std::unexpected(total.error());
  std::array<char, 8> trailer{};
  if (auto got = reader.read_exact(std::as_writable_bytes(std::span(trailer))); !got) return got;
  if (std::memcmp(trailer.data(), "ENDPCM01", 8) != 0) return std::unexpected(std::string("兼容解码未完整结束"));
  // The end message waits for the pipe's own end, because one byte after the trailer turns the
  // stream into an error.
  auto more = reader.more_follows();
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(std::string("兼容解码包含多余数据"));
  send(CompatEnd{*total});
  return {};
}

}  // namespace

void read_compat_stream(int stdout_pipe, ChannelSender<CompatMessage> sender, int cancel_fd) {
  widen_pipe(stdout_pipe, kPipeBytes);
  PipeReader reader(stdout_pipe, cancel_fd);
  bool receiver_gone = false;
  auto outcome = stream_messages(reader, sender, receiver_gone);
  if (!outcome && !receiver_gone) sender.send(CompatStreamError{outcome.error()});
}

}  // namespace lumetra
