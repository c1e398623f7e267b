// Resident memory of the process with a 1-hour stereo source loaded, against the same process idle
// after a first import: the decoding library is loaded at the first decode, and its pages are the
// program's, not the source's. The samples live in the mapped cache file, so the target is at most
// 16 MiB above idle.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "decode/choose_and_decode.hpp"
#include "decode/source_table.hpp"

namespace {

namespace fs = std::filesystem;

// A field of /proc/self/status in KiB.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/lumetra-bench-memory-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  const fs::path file = folder / "hour.flac";
  const std::string make = "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=f=440:r=48000:d=3600' -ac 2 -c:a flac "
                           "-compression_level 0 '" + file.string() + "'";
  const fs::path first = folder / "first.flac";
  const std::string make_first = "ffmpeg -v error -nostdin -y -f lavfi -i 'sine=f=440:r=48000:d=1' -ac 2 -c:a flac "
                                 "-compression_level 0 '" + first.string() + "'";
  if (std::system(make.c_str()) != 0 || std::system(make_first.c_str()) != 0) return 1;
  const fs::path cache = folder / "decoded-audio";
  if (!lumetra::choose_and_decode(first.string(), cache, lumetra::CompatDecoder{})) return 1;

  const long idle = status_kib("VmRSS");
  const long idle_anon = status_kib("RssAnon");
  lumetra::SourceTable table;
  {
    auto decoded = lumetra::choose_and_decode(file.string(), cache, lumetra::CompatDecoder{});
    if (!decoded) {
      std::printf("import failed: %s\n", decoded.error().c_str());
      return 1;
    }
    auto registered = lumetra::register_source(table, std::move(decoded->source), "hour", file.string());
    if (!registered) return 1;
    std::printf("loaded %llu frames (%.0f MiB of samples in the cache file)\n",
                static_cast<unsigned long long>(registered->frames), registered->frames * 8.0 / (1 << 20));
  }
  const long loaded = status_kib("VmRSS");
  const long loaded_anon = status_kib("RssAnon");
  const double above = (loaded - idle) / 1024.0;
  std::printf("resident above idle: %.1f MiB (anonymous %.1f MiB), target <= 16 MiB %s\n", above,
              (loaded_anon - idle_anon) / 1024.0, above <= 16 ? "met" : "MISSED");
  fs::remove_all(folder);
  return 0;
}
