#include "engine/clip_in_memory.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "memory/page_residency.hpp"

namespace lumetra {
namespace {

constexpr auto kReadAgainAfter = std::chrono::milliseconds(100);

std::span<const float> bring_frames_in(const DecodedSource& source, std::uint64_t from, std::uint64_t to,
                                       const std::atomic<bool>& give_up) noexcept {
  if (to <= from) return {};
  const std::span<const float> frames = source.samples.samples.subspan(
      static_cast<std::size_t>(from) * source.channels, static_cast<std::size_t>(to - from) * source.channels);
  bring_pages_in(frames.data(), frames.size_bytes(), give_up);
  return frames;
}

void hold_or_let_go(std::span<const float> frames, std::span<const float>& held) {
  held = frames;
  if (hold_pages(frames.data(), frames.size_bytes())) return;
  // Over the process's limit of locked memory: the pages stay reclaimable, as any other mapped page.
  let_pages_go(frames.data(), frames.size_bytes());
  held = {};
}

}  // namespace

std::optional<ClipWindow> keep_clip_ahead_in_memory(const ForwardedClip& clip, std::uint64_t frame,
                                                    std::uint64_t seconds, const std::atomic<bool>& give_up) noexcept {
  if (!clip.source) return ClipWindow{};
  const Region& region = clip.region;
  const std::uint64_t end = std::min(region.end, clip.source->frames());
  if (region.start >= end) return ClipWindow{};
  const std::uint64_t from = frame >= region.start && frame < end ? frame : region.start;
  const std::uint64_t ahead = std::max<std::uint64_t>(std::uint64_t{clip.source->sample_rate} * seconds, 1);
  const std::uint64_t to = end - from > ahead ? from + ahead : end;
  ClipWindow window{.ahead = bring_frames_in(*clip.source, from, to, give_up), .from_in = {}};
  if (clip.looped && to == end && from > region.start)
    window.from_in = bring_frames_in(*clip.source, region.start, std::min(end, region.start + (ahead - (to - from))), give_up);
  if (give_up.load(std::memory_order_relaxed)) return std::nullopt;
  return window;
}

ClipReader::ClipReader(const SharedOutputStatus& status) : status_(status), thread_([this] { run(); }) {}

ClipReader::~ClipReader() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    changed_.store(true, std::memory_order_relaxed);
  }
  wake_.notify_one();
  thread_.join();
  hold(ClipWindow{});
}

void ClipReader::hold(const std::optional<ClipWindow>& window) {
  // Given up for a newer clip or target: what is held stays until that one's read is done.
  if (!window) return;
  // Locks do not nest: what stays held is let go and held again at once, and it is in memory meanwhile.
  let_pages_go(held_.ahead.data(), held_.ahead.size_bytes());
  let_pages_go(held_.from_in.data(), held_.from_in.size_bytes());
  hold_or_let_go(window->ahead, held_.ahead);
  hold_or_let_go(window->from_in, held_.from_in);
}

void ClipReader::follow(const ForwardedClip& clip, std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  clip_ = clip;
  read_from(clip.region.start, clip.source ? patience : std::chrono::milliseconds(0), lock);
}

void ClipReader::seek(std::uint64_t frame, std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  read_from(frame, clip_.source ? patience : std::chrono::milliseconds(0), lock);
}

void ClipReader::read_from(std::uint64_t frame, std::chrono::milliseconds patience,
                           std::unique_lock<std::mutex>& lock) {
  from_ = frame;
  const std::uint64_t asked = ++asked_;
  changed_.store(true, std::memory_order_relaxed);
  wake_.notify_one();
  first_read_.wait_for(lock, patience, [&] { return answered_ >= asked || ending_; });
}

void ClipReader::run() {
  pthread_setname_np(pthread_self(), "lumetra-reader");
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait_for(lock, kReadAgainAfter, [this] { return ending_ || from_.has_value(); });
    if (ending_) return;
    const ForwardedClip clip = clip_;
    const std::optional<std::uint64_t> from = std::exchange(from_, std::nullopt);
    const std::uint64_t asked = asked_;
    changed_.store(false, std::memory_order_relaxed);
    lock.unlock();
    if (from) {
      // The second the callback plays first, which its command waits for; then on from there.
      hold(keep_clip_ahead_in_memory(clip, *from, kSecondsReadBeforeForwarding, changed_));
      lock.lock();
      answered_ = std::max(answered_, asked);
      first_read_.notify_all();
      lock.unlock();
      hold(keep_clip_ahead_in_memory(clip, *from, kSecondsKeptAhead, changed_));
    }
    // Until the callback has taken the Load, what it publishes is the previous cue's position.
    const OutputStatusSnapshot playing = read_output_snapshot(status_);
    if (playing.cueId == clip.cueId) hold(keep_clip_ahead_in_memory(clip, playing.frame, kSecondsKeptAhead, changed_));
    lock.lock();
  }
}

}  // namespace lumetra
