#include "engine/clip_in_memory.hpp"

#include <algorithm>

#include "memory/page_residency.hpp"

namespace lumetra {
namespace {

void bring_frames_in(const DecodedSource& source, std::uint64_t from, std::uint64_t to) noexcept {
  if (to <= from) return;
  const std::span<const float> samples = source.samples.samples;
  const std::size_t first = static_cast<std::size_t>(from) * source.channels;
  const std::size_t count = static_cast<std::size_t>(to - from) * source.channels;
  bring_pages_in(samples.data() + first, count * sizeof(float));
}

}  // namespace

void keep_clip_ahead_in_memory(const ForwardedClip& clip, std::uint64_t frame, std::uint64_t seconds) noexcept {
  if (!clip.source || clip.source->channels == 0) return;
  const Region& region = clip.region;
  const std::uint64_t end = std::min(region.end, clip.source->frames());
  if (region.start >= end) return;
  const std::uint64_t from = frame >= region.start && frame < end ? frame : region.start;
  const std::uint64_t ahead = std::max<std::uint64_t>(std::uint64_t{clip.source->sample_rate} * seconds, 1);
  const std::uint64_t to = end - from > ahead ? from + ahead : end;
  bring_frames_in(*clip.source, from, to);
  if (clip.looped && to == end && from > region.start)
    bring_frames_in(*clip.source, region.start, std::min(end, region.start + (ahead - (to - from))));
}

}  // namespace lumetra
