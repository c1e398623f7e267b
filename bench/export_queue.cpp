// Export of a queue of 100 regions of one 10-minute 24-bit stereo file into one new WAV, against
// `sox` trimming the same regions out of the same file. Our file is on the disk when the export returns
// and sox's is not, so the ratio against sox followed by a flush of its file is printed too; the target,
// at most 1.5, is against plain sox.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "files/file_fingerprint.hpp"
#include "precise_edit/render_export.hpp"

#include "bench_timing.hpp"

namespace {

namespace fs = std::filesystem;

using lumetra::bench::seconds_of;
using lumetra::bench::shell;

}  // namespace

int main() {
  char pattern[] = "/tmp/lumetra-bench-export-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  const fs::path source = folder / "show.wav";
  const fs::path ours = folder / "ours.wav";
  const fs::path theirs = folder / "sox.wav";
  if (!shell("sox -n -r 48000 -c 2 -b 24 -e signed-integer '" + source.string() +
             "' synth 600 sine 440 sine 550 gain -3")) {
    std::printf("export_queue: could not make the source\n");
    return 1;
  }

  constexpr std::uint64_t kRate = 48000;
  lumetra::ExportRequest request;
  request.output_path = ours.string();
  std::string trims;
  for (std::uint64_t i = 0; i < 100; ++i) {
    const std::uint64_t start = i * 6 * kRate + 1234;
    const std::uint64_t end = start + 2 * kRate + 17 * i;
    request.segments.push_back({lumetra::ExportSource{lumetra::ExportSource::File{source.string()}}, start, end, 0, 0});
    request.fingerprints.emplace_back(source.string(), *lumetra::read_file_fingerprint(source));
    trims += " =" + std::to_string(start) + "s =" + std::to_string(end) + "s";
  }

  const std::string cut = "sox '" + source.string() + "' '" + theirs.string() + "' trim" + trims;
  const double reference = seconds_of(
      [&] {
        fs::remove(theirs);
        return shell(cut);
      },
      3);
  // Our export is on the disk when it returns; the same cut made durable is sox followed by a flush of its file.
  const double durable_reference = seconds_of(
      [&] {
        fs::remove(theirs);
        return shell(cut + " && sync '" + theirs.string() + "'");
      },
      3);
  const double export_time = seconds_of(
      [&] {
        fs::remove(ours);
        auto result = lumetra::render_export(request);
        if (!result) std::printf("export_queue: %s\n", result.error().c_str());
        return result.has_value();
      },
      3);
  // The two files' headers differ; their samples must not.
  const bool same = shell("sox '" + ours.string() + "' -t raw '" + ours.string() + ".raw' && sox '" + theirs.string() +
                          "' -t raw '" + theirs.string() + ".raw' && cmp -s '" + ours.string() + ".raw' '" +
                          theirs.string() + ".raw'");
  fs::remove_all(folder);
  if (reference <= 0 || durable_reference <= 0 || export_time <= 0) return 1;
  std::printf(
      "export of 100 regions %.3f s; sox %.3f s, ratio %.2f (target <= 1.50); "
      "sox with its file flushed to disk %.3f s, ratio %.2f; samples %s\n",
      export_time, reference, export_time / reference, durable_reference, export_time / durable_reference,
      same ? "equal" : "DIFFER");
  return 0;
}
