// Import of a 10-minute stereo file (decode, peaks and cache) against FFmpeg's own decode of the
// same file to f32 on /dev/null. Prints the ratio per format; the target is at most 1.2.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "decode/choose_and_decode.hpp"

#include "bench_timing.hpp"

namespace {

namespace fs = std::filesystem;

using lumetra::bench::seconds_of;
using lumetra::bench::shell;

}  // namespace

int main() {
  // The decoder is built beside the benchmarks, in "decoder".
  const fs::path decoder = fs::read_symlink("/proc/self/exe").parent_path() / "decoder" / "vqk-decode";
  char pattern[] = "/tmp/lumetra-bench-import-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  const fs::path cache = folder / "decoded-audio";
  const lumetra::CompatDecoder compat{fs::exists(decoder) ? &decoder : nullptr, {}};

  const struct {
    const char* name;
    const char* codec;
  } formats[] = {{"music.flac", "-c:a flac"}, {"music.mp3", "-c:a libmp3lame -b:a 192k"}, {"music.opus", "-c:a libopus"}};
  int status = 0;
  for (const auto& format : formats) {
    const fs::path file = folder / format.name;
    const std::string make = "ffmpeg -v error -nostdin -y -f lavfi -i "
                             "'aevalsrc=0.4*sin(2*PI*440*t)+0.05*random(0)|0.4*sin(2*PI*550*t)+0.05*random(1):s=48000:d=600' " +
                             std::string(format.codec) + " '" + file.string() + "'";
    if (!shell(make)) {
      std::printf("%s: could not make the file\n", format.name);
      status = 1;
      continue;
    }
    const double reference = seconds_of(
        [&] { return shell("ffmpeg -v error -nostdin -i '" + file.string() + "' -f f32le -y /dev/null"); }, 3);
    std::string decoder_used;
    const double import = seconds_of(
        [&] {
          auto decoded = lumetra::choose_and_decode(file.string(), cache, compat);
          if (!decoded) std::printf("%s: %s\n", format.name, decoded.error().c_str());
          if (decoded) decoder_used = decoded->decoder;
          return decoded.has_value();
        },
        3);
    if (reference <= 0 || import <= 0) {
      status = 1;
      continue;
    }
    std::printf("%-11s %-6s import %.3f s, ffmpeg %.3f s, ratio %.2f (target <= 1.20)\n", format.name,
                decoder_used.c_str(), import, reference, import / reference);
  }
  fs::remove_all(folder);
  return status;
}
