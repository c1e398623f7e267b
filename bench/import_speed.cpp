// Import (decode, peaks and cache) of a 10-minute stereo file in the process, each format against FFmpeg's
// own decode of the same file to f32 in the same round: on the native path FFmpeg writes its samples into
// a file in the same cache folder (both write them), target at most 1.2; on the compatibility path it
// writes to /dev/null, target at most 2. Then the same WAV imported again and again with every source
// held: no growth with the number of sources held.
// LUMETRA_BENCH_ROUNDS sets the rounds (default 5), LUMETRA_BENCH_FORMATS a comma list of the files to
// measure (default all of them).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "decode/choose_and_decode.hpp"
#include "decode/source_table.hpp"

#include "bench_timing.hpp"

namespace {

namespace fs = std::filesystem;

using lumetra::bench::Rounds;
using lumetra::bench::seconds_of_one;
using lumetra::bench::shell;

struct Format {
  const char* name;
  const char* codec;
  bool compat;
};

constexpr Format kFormats[] = {
    {"music.wav", "-c:a pcm_s16le", false},          {"music.aiff", "-c:a pcm_s16be", false},
    {"music-24.wav", "-c:a pcm_s24le", false},       {"music.flac", "-c:a flac", false},
    {"music.mp3", "-c:a libmp3lame -b:a 192k", false}, {"music.ogg", "-c:a libvorbis", false},
    {"music.m4a", "-c:a aac -b:a 192k", true},       {"music.opus", "-c:a libopus", true},
    {"music.wma", "-c:a wmav2 -b:a 192k", true},
};

constexpr int kReimports = 8;
// Imports before the measured ones: on this machine a writer's first two kept files take memory that was
// given back just before, and from the third on new memory, which the host must back page by page.
constexpr int kWarmup = 3;

bool wanted(std::string_view name) {
  const char* list = std::getenv("LUMETRA_BENCH_FORMATS");
  if (!list || !*list) return true;
  for (std::string_view rest = list;;) {
    const std::size_t comma = rest.find(',');
    if (rest.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

bool make_file(const fs::path& file, const char* codec) {
  return shell("ffmpeg -v error -nostdin -y -f lavfi -i "
               "'aevalsrc=0.4*sin(2*PI*440*t)+0.05*random(0)|0.4*sin(2*PI*550*t)+0.05*random(1):s=48000:d=600' " +
               std::string(codec) + " '" + file.string() + "'");
}

// FFmpeg's decode of the file: into a file in the cache folder, removed again, or to /dev/null.
bool peer(const fs::path& file, const fs::path& cache, bool to_null) {
  const fs::path out = cache / "ffmpeg-peer.f32";
  const bool ok = shell("ffmpeg -v error -nostdin -i '" + file.string() + "' -f f32le -y '" +
                        (to_null ? std::string("/dev/null") : out.string()) + "'");
  fs::remove(out);
  return ok;
}

bool import(const fs::path& file, const fs::path& cache, const lumetra::CompatDecoder& compat, bool compat_expected) {
  auto decoded = lumetra::choose_and_decode(file.string(), cache, compat);
  if (!decoded) {
    std::printf("%s: %s\n", file.filename().c_str(), decoded.error().c_str());
    return false;
  }
  if ((decoded->decoder == "compat") != compat_expected) {
    std::printf("%s: decoded on the %s path\n", file.filename().c_str(), decoded->decoder.c_str());
    return false;
  }
  return true;
}

// The median of the rounds' own ratios: a round's two runs meet the same state of the machine.
double paired_ratio(const Rounds& ours, const Rounds& theirs) {
  Rounds ratios;
  for (std::size_t i = 0; i < ours.seconds.size(); ++i) ratios.seconds.push_back(ours.seconds[i] / theirs.seconds[i]);
  return ratios.median();
}

void print_row(const Format& format, const Rounds& ours, const Rounds& theirs) {
  const double target = format.compat ? 2.0 : 1.2;
  const double ratio = paired_ratio(ours, theirs);
  std::printf("%-13s %-6s import min %.3f median %.3f s; ffmpeg %s min %.3f median %.3f s; ratio %.2f "
              "(median of the rounds; min/min %.2f), target <= %.2f %s\n",
              format.name, format.compat ? "compat" : "native", ours.min(), ours.median(),
              format.compat ? "to /dev/null" : "to a cache file", theirs.min(), theirs.median(), ratio,
              ours.min() / theirs.min(), target, ratio <= target ? "met" : "MISSED");
}

double growth(const std::vector<double>& seconds) {
  const Rounds first{{seconds.begin(), seconds.begin() + 2}};
  const Rounds last{{seconds.end() - 3, seconds.end()}};
  return last.median() / first.median();
}

void print_series(const char* what, const std::vector<double>& seconds) {
  std::printf("%s", what);
  for (double s : seconds) std::printf(" %.3f", s);
  std::printf(" s");
}

// The same WAV imported again and again, each source held in the table as the running program holds it,
// and FFmpeg writing the same samples into a file it keeps before each import. The machine's own drift
// falls on FFmpeg's files as well: the import's growth of its own is that of its time against FFmpeg's.
bool reimports(const fs::path& file, const fs::path& cache, const lumetra::CompatDecoder& compat) {
  lumetra::SourceTable table;
  Rounds ours;
  Rounds theirs;
  for (int i = 0; i < kWarmup + kReimports; ++i) {
    const fs::path kept = cache / ("ffmpeg-" + std::to_string(i) + ".f32");
    theirs.seconds.push_back(seconds_of_one([&] {
      return shell("ffmpeg -v error -nostdin -i '" + file.string() + "' -f f32le -y '" + kept.string() + "'");
    }));
    ours.seconds.push_back(seconds_of_one([&] {
      auto decoded = lumetra::choose_and_decode(file.string(), cache, compat);
      return decoded && lumetra::register_source(table, std::move(decoded->source), "music", file.string());
    }));
  }
  for (int i = 0; i < kWarmup + kReimports; ++i) fs::remove(cache / ("ffmpeg-" + std::to_string(i) + ".f32"));
  if (ours.failed() || theirs.failed()) return false;
  ours.seconds.erase(ours.seconds.begin(), ours.seconds.begin() + kWarmup);
  theirs.seconds.erase(theirs.seconds.begin(), theirs.seconds.begin() + kWarmup);
  std::vector<double> against;
  for (int i = 0; i < kReimports; ++i) against.push_back(ours.seconds[i] / theirs.seconds[i]);
  const double own = growth(against);
  std::printf("re-import of music.wav with every source held, from the %dth:", kWarmup + 1);
  print_series("", ours.seconds);
  print_series("; ffmpeg keeping each file:", theirs.seconds);
  std::printf("\n  the last three against the first two (medians): import %.2f, ffmpeg %.2f; import against ffmpeg "
              "%.2f, target <= 1.20 (no growth) %s\n",
              growth(ours.seconds), growth(theirs.seconds), own, own <= 1.2 ? "met" : "MISSED");
  return true;
}

}  // namespace

int main() {
  // The decoder is built beside the benchmarks, in "decoder".
  const fs::path decoder = fs::read_symlink("/proc/self/exe").parent_path() / "decoder" / "vqk-decode";
  char pattern[] = "/tmp/lumetra-bench-import-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  const fs::path cache = folder / "decoded-audio";
  fs::create_directories(cache);
  const lumetra::CompatDecoder compat{fs::exists(decoder) ? &decoder : nullptr, {}};
  const int rounds = lumetra::bench::rounds_wanted(5);

  int status = 0;
  for (const Format& format : kFormats) {
    if (!wanted(format.name)) continue;
    const fs::path file = folder / format.name;
    if (!make_file(file, format.codec)) {
      std::printf("%s: could not make the file\n", format.name);
      status = 1;
      continue;
    }
    Rounds ours;
    Rounds theirs;
    // Interleaved, so a change in the machine's load falls on both alike.
    for (int round = 0; round < rounds; ++round) {
      theirs.seconds.push_back(seconds_of_one([&] { return peer(file, cache, format.compat); }));
      ours.seconds.push_back(seconds_of_one([&] { return import(file, cache, compat, format.compat); }));
    }
    if (ours.failed() || theirs.failed()) {
      status = 1;
      continue;
    }
    print_row(format, ours, theirs);
  }
  if (wanted("reimport")) {
    const fs::path wav = folder / "music.wav";
    if (!fs::exists(wav) && !make_file(wav, kFormats[0].codec)) status = 1;
    if (!reimports(wav, cache, compat)) status = 1;
  }
  std::printf("%d rounds, load average %.1f\n", rounds, lumetra::bench::load_average());
  fs::remove_all(folder);
  return status;
}
