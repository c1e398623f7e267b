#include "render/block_output.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumetra {

namespace {

struct StoreF32 {
  static float store(float v) noexcept { return v; }
};

struct StoreI16 {
  static std::int16_t store(float v) noexcept {
    if (std::isnan(v)) return 0;
    return static_cast<std::int16_t>(std::clamp(v * 32768.0f, -32768.0f, 32767.0f));
  }
};

struct StoreU16 {
  static std::uint16_t store(float v) noexcept {
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(StoreI16::store(v)) + 32768);
  }
};

// `a > b ? a : b` keeps `b` when `a` is NaN, so a NaN sample leaves the peak as it was.
float larger(float a, float b) noexcept { return a > b ? a : b; }

// The largest magnitude of `values`. Eight running maxima instead of one: the maximum of a set does
// not depend on the order it is taken in, and independent lanes do not wait on each other.
float peak_of(const float* values, std::size_t count) noexcept {
  std::array<float, 8> lanes{};
  std::size_t k = 0;
  for (; k + lanes.size() <= count; k += lanes.size()) {
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) lanes[lane] = larger(std::fabs(values[k + lane]), lanes[lane]);
  }
  float peak = 0.0f;
  for (float lane : lanes) peak = larger(lane, peak);
  for (; k < count; ++k) peak = larger(std::fabs(values[k]), peak);
  return peak;
}

// What channel `channel` carries, first match wins; none for a silent channel.
const float* channel_plane(const RenderConfig& config, const RenderBlock& block, std::size_t channel) noexcept {
  if (config.ltcOutput && channel == config.ltcOutputChannel) return block.ltc.data();
  if (channel == config.musicLeft) return block.left.data();
  if (channel == config.musicRight) return block.right.data();
  return nullptr;
}

template <class Store, class Sample>
float store_block(const RenderConfig& config, const RenderBlock& block, std::size_t channels,
                  std::span<Sample> out) noexcept {
  float peak = 0.0f;
  for (std::size_t channel = 0; channel < std::min(channels, out.size()); ++channel) {
    const std::size_t count = (out.size() - channel + channels - 1) / channels;
    Sample* sample = out.data() + channel;
    const float* plane = channel_plane(config, block, channel);
    if (!plane) {
      for (std::size_t k = 0; k < count; ++k) sample[k * channels] = Store::store(0.0f);
      continue;
    }
    peak = larger(peak_of(plane, count), peak);
    for (std::size_t k = 0; k < count; ++k) sample[k * channels] = Store::store(std::clamp(plane[k], -1.0f, 1.0f));
  }
  return peak;
}

}  // namespace

float store_block_f32(const RenderConfig& config, const RenderBlock& block, std::size_t channels,
                      std::span<float> out) noexcept {
  return store_block<StoreF32>(config, block, channels, out);
}

float store_block_i16(const RenderConfig& config, const RenderBlock& block, std::size_t channels,
                      std::span<std::int16_t> out) noexcept {
  return store_block<StoreI16>(config, block, channels, out);
}

float store_block_u16(const RenderConfig& config, const RenderBlock& block, std::size_t channels,
                      std::span<std::uint16_t> out) noexcept {
  return store_block<StoreU16>(config, block, channels, out);
}

}  // namespace lumetra
