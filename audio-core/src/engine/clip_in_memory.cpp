/*
 * Works out which sample pages the output needs next and moves a held window of them along with
 * playback. follow and seek post a target under the mutex and wait on first_read_; run takes it,
 * reads with the mutex released, answers, and then tracks the position in the output status. hold
 * replaces the old window with each new one. changed_ reaches into a read under way: read_from and
 * the destructor set it, and run clears it on taking a request.
 */
#include "engine/clip_in_memory.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "memory/page_residency.hpp"

namespace lumetra {
namespace {

constexpr auto kReadAgainAfter = std::chrono::milliseconds(100);

PageRange bring_frames_in(const DecodedSource& source, std::uint64_t from, std::uint64_t to,
                          const std::atomic<bool>& give_up) noexcept {
  if (to <= from) return {};
  // Bounds are scaled from frames to samples: frames 100 to 300 of a stereo source are 400 samples
  // from sample 200 on.
  const std::span<const float> frames = source.samples.samples.subspan(
      static_cast<std::size_t>(from) * source.channels, static_cast<std::size_t>(to - from) * source.channels);
  return bring_pages_in_and_hold(frames.data(), frames.size_bytes(), give_up);
}

// Lets the pages of `old` go that neither part of `kept` holds.
void let_go_outside(PageRange old, const ClipWindow& kept) noexcept {
  // With the kept parts in address order, one pass frees the gaps: for old 0..100 and kept 20..40
  // and 60..80, it lets go 0..20, 40..60 and 80..100.
  PageRange parts[] = {kept.ahead, kept.from_in};
  if (parts[1].begin < parts[0].begin) std::swap(parts[0], parts[1]);
  std::uintptr_t at = old.begin;
  for (const PageRange& part : parts) {
    if (part.end <= part.begin || part.end <= at || part.begin >= old.end) continue;
    if (part.begin > at) let_pages_go({at, std::min(part.begin, old.end)});
    at = std::max(at, part.end);
  }
  if (at < old.end) let_pages_go({at, old.end});
}

}  // namespace

ClipWindow keep_clip_ahead_in_memory(const ForwardedClip& clip, std::uint64_t frame, std::uint64_t seconds,
                                     const std::atomic<bool>& give_up) noexcept {
  // Empty yet whole, so hold() lets go of everything kept for the previous clip.
  if (!clip.source) return {.ahead = {}, .from_in = {}, .whole = true};
  const Region& region = clip.region;
  const std::uint64_t end = std::min(region.end, clip.source->frames());
  if (region.start >= end) return {.ahead = {}, .from_in = {}, .whole = true};
  const std::uint64_t from = frame >= region.start && frame < end ? frame : region.start;
  const std::uint64_t ahead = std::max<std::uint64_t>(std::uint64_t{clip.source->sample_rate} * seconds, 1);
  // Comparing the remainder first keeps from + ahead from passing the end or overflowing.
  const std::uint64_t to = end - from > ahead ? from + ahead : end;
  ClipWindow window{.ahead = bring_frames_in(*clip.source, from, to, give_up), .from_in = {}, .whole = false};
  // A looped clip spends the rest of its window at IN: with 240000 frames wanted and 80000 left
  // before OUT, 160000 are read from IN. Starting at IN needs no second part, as the first already
  // reaches OUT.
  if (clip.looped && to == end && from > region.start)
    window.from_in = bring_frames_in(*clip.source, region.start, std::min(end, region.start + (ahead - (to - from))), give_up);
  window.whole = !give_up.load(std::memory_order_relaxed);
  return window;
}

// thread_ is the last member declared, so run() starts with all the others constructed.
ClipReader::ClipReader(const SharedOutputStatus& status) : status_(status), thread_([this] { run(); }) {}

ClipReader::~ClipReader() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    changed_.store(true, std::memory_order_relaxed);
  }
  wake_.notify_one();
  thread_.join();
  // After the join, held_ can be used from this thread.
  hold({.ahead = {}, .from_in = {}, .whole = true});
}

void ClipReader::hold(const ClipWindow& window) {
  // Holding does not nest, so only what the new window does not hold is let go.
  if (window.whole) {
    for (const PageRange& old : held_) let_go_outside(old, window);
    held_.clear();
  }
  for (const PageRange& part : {window.ahead, window.from_in})
    if (part.end > part.begin) held_.push_back(part);
}

void ClipReader::follow(const ForwardedClip& clip, std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  clip_ = clip;
  // A clip without a source is still posted, so the old pages are let go, but nobody waits for it.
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
  // Waiting releases the mutex, which the reader needs to take the request. A timeout is not
  // reported; the caller simply goes on.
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
    // Cleared in the same locked section that takes the request, so a later target sets it again
    // and is not lost.
    changed_.store(false, std::memory_order_relaxed);
    lock.unlock();
    if (from) {
      // The second the callback plays first, which its command waits for; then on from there.
      hold(keep_clip_ahead_in_memory(clip, *from, kSecondsReadBeforeForwarding, changed_));
      lock.lock();
      // Also answers a read that was given up. `asked` is the number taken with this request, so a
      // newer target's caller keeps waiting for its own.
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
