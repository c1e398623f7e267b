#include "decode/sample_conversion.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace lumetra {
namespace {

template <class T>
T load(const std::uint8_t* at) noexcept {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

// One loop per buffer, over plain memory, so the compiler can keep it in vector registers.
template <class T, class Convert>
void convert_all(const MediaAudioBuffer& buffer, float* out, Convert convert) noexcept {
  const std::size_t channels = buffer.channels;
  const std::size_t frames = buffer.frames;
  if (!buffer.planar || channels == 1) {
    const std::uint8_t* in = buffer.planes[0];
    for (std::size_t i = 0; i < frames * channels; ++i) out[i] = convert(load<T>(in + i * sizeof(T)));
    return;
  }
  for (std::size_t c = 0; c < channels; ++c) {
    const std::uint8_t* in = buffer.planes[c];
    for (std::size_t f = 0; f < frames; ++f) out[f * channels + c] = convert(load<T>(in + f * sizeof(T)));
  }
}

// Exponent bits all ones: an infinity or a NaN.
bool all_finite(std::span<const float> values) noexcept {
  std::uint32_t non_finite = 0;
  for (float value : values) non_finite |= (std::bit_cast<std::uint32_t>(value) & 0x7f800000u) == 0x7f800000u;
  return non_finite == 0;
}

}  // namespace

bool convert_to_f32(const MediaAudioBuffer& buffer, std::span<float> out) noexcept {
  float* to = out.data();
  switch (buffer.type) {
    case MediaSampleType::U8:
      convert_all<std::uint8_t>(buffer, to, [](std::uint8_t x) { return static_cast<float>(x) / 128.0f - 1.0f; });
      return true;
    case MediaSampleType::S16:
      convert_all<std::int16_t>(buffer, to, [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
      return true;
    case MediaSampleType::S32:
      convert_all<std::int32_t>(buffer, to, [](std::int32_t x) {
        return static_cast<float>(static_cast<double>(x) / 2147483648.0);
      });
      return true;
    case MediaSampleType::S64:
      convert_all<std::int64_t>(buffer, to, [](std::int64_t x) {
        return static_cast<float>(static_cast<double>(x) / 9223372036854775808.0);
      });
      return true;
    case MediaSampleType::F32:
      convert_all<float>(buffer, to, [](float x) { return x; });
      break;
    case MediaSampleType::F64:
      convert_all<double>(buffer, to, [](double x) { return static_cast<float>(x); });
      break;
  }
  // Integers always convert to finite values; floats may carry infinities and NaNs.
  return all_finite(out.first(buffer.frames * buffer.channels));
}

bool round_to_f32(std::span<const double> values, std::span<float> out) noexcept {
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(values[i]);
  return all_finite(out.first(values.size()));
}

}  // namespace lumetra
