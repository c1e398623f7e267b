#include "decode/sample_conversion.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace lumetra {
namespace {

// Contiguous values go through in chunks of the compiler's vector types, as -O2 does not vectorise loops
// of unknown length; each element is converted exactly as a single value would be.
constexpr std::size_t kChunk = 16;

template <class T>
struct ChunkOf {
  typedef T type __attribute__((vector_size(kChunk * sizeof(T))));
};
template <class T>
using Chunk = typename ChunkOf<T>::type;

template <class T>
T load(const std::uint8_t* at) noexcept {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

// Chunks pass by reference: wide vectors by value would depend on the processor's vector extensions.
template <class T>
void to_float(const Chunk<T>& values, Chunk<float>& out) noexcept {
  out = __builtin_convertvector(values, Chunk<float>);
}

// 32- and 64-bit integers go through double: the division by a power of two is exact there, and the one
// rounding to f32 is the one a single value gets.
template <class T>
void through_double(const Chunk<T>& values, double scale, Chunk<float>& out) noexcept {
  const Chunk<double> wide = __builtin_convertvector(values, Chunk<double>) / scale;
  out = __builtin_convertvector(wide, Chunk<float>);
}

// `Convert` takes one value, `ConvertChunk` a chunk of them, by the same formula.
template <class T, class Convert, class ConvertChunk>
void convert_run(const std::uint8_t* in, float* out, std::size_t n, Convert convert, ConvertChunk convert_chunk) noexcept {
  std::size_t i = 0;
  for (; i + kChunk <= n; i += kChunk) {
    Chunk<T> values;
    std::memcpy(&values, in + i * sizeof(T), sizeof values);
    Chunk<float> converted;
    convert_chunk(values, converted);
    std::memcpy(out + i, &converted, sizeof converted);
  }
  for (; i < n; ++i) out[i] = convert(load<T>(in + i * sizeof(T)));
}

template <class T, class Convert, class ConvertChunk>
void convert_all(const MediaAudioBuffer& buffer, float* out, Convert convert, ConvertChunk convert_chunk) noexcept {
  const std::size_t channels = buffer.channels;
  const std::size_t frames = buffer.frames;
  if (!buffer.planar || channels == 1) {
    convert_run<T>(buffer.planes[0], out, frames * channels, convert, convert_chunk);
    return;
  }
  for (std::size_t c = 0; c < channels; ++c) {
    const std::uint8_t* in = buffer.planes[c];
    for (std::size_t f = 0; f < frames; ++f) out[f * channels + c] = convert(load<T>(in + f * sizeof(T)));
  }
}

// Exponent bits all ones: an infinity or a NaN.
bool all_finite(std::span<const float> values) noexcept {
  Chunk<std::uint32_t> any = {};
  std::size_t i = 0;
  for (; i + kChunk <= values.size(); i += kChunk) {
    Chunk<std::uint32_t> bits;
    std::memcpy(&bits, values.data() + i, sizeof bits);
    any |= (bits & 0x7f800000u) == 0x7f800000u;
  }
  std::uint32_t non_finite = 0;
  for (std::size_t j = 0; j < kChunk; ++j) non_finite |= any[j];
  for (; i < values.size(); ++i) non_finite |= (std::bit_cast<std::uint32_t>(values[i]) & 0x7f800000u) == 0x7f800000u;
  return non_finite == 0;
}

}  // namespace

bool convert_to_f32(const MediaAudioBuffer& buffer, std::span<float> out) noexcept {
  float* to = out.data();
  switch (buffer.type) {
    case MediaSampleType::U8:
      convert_all<std::uint8_t>(
          buffer, to, [](std::uint8_t x) { return static_cast<float>(x) / 128.0f - 1.0f; },
          [](const Chunk<std::uint8_t>& x, Chunk<float>& out) {
            to_float<std::uint8_t>(x, out);
            out = out / 128.0f - 1.0f;
          });
      return true;
    case MediaSampleType::S16:
      convert_all<std::int16_t>(
          buffer, to, [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; },
          [](const Chunk<std::int16_t>& x, Chunk<float>& out) {
            to_float<std::int16_t>(x, out);
            out = out / 32768.0f;
          });
      return true;
    case MediaSampleType::S32:
      convert_all<std::int32_t>(
          buffer, to, [](std::int32_t x) { return static_cast<float>(static_cast<double>(x) / 2147483648.0); },
          [](const Chunk<std::int32_t>& x, Chunk<float>& out) { through_double<std::int32_t>(x, 2147483648.0, out); });
      return true;
    case MediaSampleType::S64:
      convert_all<std::int64_t>(
          buffer, to,
          [](std::int64_t x) { return static_cast<float>(static_cast<double>(x) / 9223372036854775808.0); },
          [](const Chunk<std::int64_t>& x, Chunk<float>& out) {
            through_double<std::int64_t>(x, 9223372036854775808.0, out);
          });
      return true;
    case MediaSampleType::F32:
      convert_all<float>(
          buffer, to, [](float x) { return x; }, [](const Chunk<float>& x, Chunk<float>& out) { out = x; });
      break;
    case MediaSampleType::F64:
      convert_all<double>(buffer, to, [](double x) { return static_cast<float>(x); }, to_float<double>);
      break;
  }
  // Integers always convert to finite values; floats may carry infinities and NaNs.
  return all_finite(out.first(buffer.frames * buffer.channels));
}

bool round_to_f32(std::span<const double> values, std::span<float> out) noexcept {
  convert_run<double>(reinterpret_cast<const std::uint8_t*>(values.data()), out.data(), values.size(),
                      [](double x) { return static_cast<float>(x); }, to_float<double>);
  return all_finite(out.first(values.size()));
}

}  // namespace lumetra
