// Records JACK ports into a 16-bit WAV for the window suites, and says on stderr how many overruns the
// server reported meanwhile: an overloaded server that gives up on a late client can run the clients
// after it out of step, so a block of the source never reaches the file. A suite must not take that for
// the program's own dropout.
//   jack-window-recorder FILE SECONDS PORT...
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "jack_rig.hpp"

namespace {

void put(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool write_wav(const std::string& path, const lumetra::test::JackRecorder& recorder, int ports, std::size_t frames,
               std::uint32_t rate) {
  std::ofstream out(path, std::ios::binary);
  const auto data_bytes = static_cast<std::uint32_t>(frames * ports * 2);
  out.write("RIFF", 4);
  put(out, 36 + data_bytes, 4);
  out.write("WAVEfmt ", 8);
  put(out, 16, 4);
  put(out, 1, 2);
  put(out, static_cast<std::uint32_t>(ports), 2);
  put(out, rate, 4);
  put(out, rate * ports * 2, 4);
  put(out, static_cast<std::uint32_t>(ports * 2), 2);
  put(out, 16, 2);
  out.write("data", 4);
  put(out, data_bytes, 4);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (int port = 0; port < ports; ++port) {
      const float sample = std::fmax(-1.0f, std::fmin(1.0f, recorder.port(port)[frame]));
      put(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint(sample * 32767.0f))), 2);
    }
  }
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE SECONDS PORT...\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const double seconds = std::stod(argv[2]);
  const int ports = argc - 3;
  constexpr std::uint32_t rate = 48000;
  const auto capacity = static_cast<std::size_t>(seconds * rate);
  lumetra::test::JackRecorder recorder("window-recorder-" + std::to_string(getpid()), ports, capacity);
  if (!recorder.ok()) {
    std::fprintf(stderr, "no JACK server answered\n");
    return 1;
  }
  for (int port = 0; port < ports; ++port) {
    if (!recorder.connect(argv[3 + port], port)) {
      std::fprintf(stderr, "could not connect %s\n", argv[3 + port]);
      return 1;
    }
  }
  recorder.wait_for_frames(capacity, std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 10000));
  const std::size_t frames = std::min(recorder.frames(), capacity);
  if (!write_wav(path, recorder, ports, frames, rate)) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    return 1;
  }
  std::fprintf(stderr, "overruns: %d\n", recorder.xruns());
  return 0;
}
