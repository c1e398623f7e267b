#include "ltc/ltc_frame_cache.hpp"

#include <algorithm>
#include <limits>

#include "timecode/rate_table.hpp"
#include "timecode/timecode_address.hpp"

namespace lumetra {

namespace {

using Word = std::array<std::uint8_t, 80>;

// BCD digits go out least significant bit first.
void put_bits(Word& word, int first, int count, unsigned value) noexcept {
  for (int i = 0; i < count; ++i) word[first + i] = (value >> i) & 1;
}

std::uint64_t floor_to_frame(double x) noexcept {
  constexpr double limit = 18446744073709551615.0;
  return x >= limit ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(x);
}

// Out of line: taken once per timecode frame, while the lookup around it runs for every output frame.
[[gnu::noinline]] void rebuild(LtcFrameCache& cache, std::uint64_t n, std::uint8_t rate) noexcept {
  const Word word = build_ltc_word(n, rate);
  float level = 1.0f;
  for (std::size_t k = 0; k < word.size(); ++k) {
    cache.levels[2 * k] = -level;
    if (word[k] == 0) level = -level;
    cache.levels[2 * k + 1] = level;
  }
  cache.frame = n;
  cache.rate = rate;
}

float level_in(LtcFrameCache& cache, double x, std::uint8_t rate) noexcept {
  const double position = x > 0.0 ? x : 0.0;  // NaN and negatives count as 0
  // Below 2^63 the signed conversion (one instruction) is the floor; beyond, every double is whole.
  constexpr double k2Pow63 = 9223372036854775808.0;
  const bool small = position < k2Pow63;
  const std::uint64_t n =
      small ? static_cast<std::uint64_t>(static_cast<std::int64_t>(position)) : floor_to_frame(position);
  const double fraction = small ? position - static_cast<double>(static_cast<std::int64_t>(n)) : 0.0;
  if (n != cache.frame || rate != cache.rate) rebuild(cache, n, rate);
  const double cell = fraction * LtcFrameCache::kCells;
  const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(cell), LtcFrameCache::kCells - 1);
  return cache.levels[index];
}

}  // namespace

Word build_ltc_word(std::uint64_t count, std::uint8_t rate) noexcept {
  const TimecodeAddress a = frames_to_address(count, rate);
  Word word{};
  put_bits(word, 0, 4, a.frames % 10);
  put_bits(word, 8, 2, a.frames / 10);
  word[10] = a.rate == kRate2997Drop ? 1 : 0;
  put_bits(word, 16, 4, a.seconds % 10);
  put_bits(word, 24, 3, a.seconds / 10);
  put_bits(word, 32, 4, a.minutes % 10);
  put_bits(word, 40, 3, a.minutes / 10);
  put_bits(word, 48, 4, a.hours % 10);
  put_bits(word, 56, 2, a.hours / 10);
  constexpr std::uint8_t sync[16] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
  std::copy(std::begin(sync), std::end(sync), word.begin() + 64);
  // An even number of zeros makes every word end at the level it began with.
  const auto zeros = std::count(word.begin(), word.end(), std::uint8_t{0});
  if (zeros % 2 == 1) word[a.rate == kRate25 ? 59 : 27] = 1;
  return word;
}

float ltc_level_at(LtcFrameCache& cache, double x, std::uint8_t rate) noexcept { return level_in(cache, x, rate); }

void ltc_levels_at(LtcFrameCache& cache, std::span<const double> x, std::uint8_t rate, std::span<float> levels) noexcept {
  for (std::size_t k = 0; k < x.size(); ++k) levels[k] = level_in(cache, x[k], rate);
}

}  // namespace lumetra
