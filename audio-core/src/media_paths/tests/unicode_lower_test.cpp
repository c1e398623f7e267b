#include <gtest/gtest.h>

#include "media_paths/unicode_lower.hpp"

namespace lumetra {
namespace {

TEST(UnicodeLower, UsesFullDefaultMappingsWithFinalSigma) {
  const struct {
    const char* text;
    const char* lower;
  } cases[] = {
      {"B.WAV", "b.wav"},
      {"Ärger.mp3", "ärger.mp3"},
      {"/show/ΟΔΟΣ", "/show/οδος"},  // a sigma ending a word is final
      {"ΟΔΟΣ.wav", "οδοσ.wav"},      // not before ".wav": a cased letter follows the dot
      {"İ", "i̇"},                // full mapping: i followed by a combining dot
      {"音频", "音频"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace lumetra
