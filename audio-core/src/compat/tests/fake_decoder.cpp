// A stand-in for the compatibility decoder that misbehaves on request: the file it is given
// holds the name of the fault to show. Used only by the compatibility decoder tests.

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <sys/types.h>

namespace {

// Output gathers in the stdio buffer, so modes that sleep or die after writing must flush first or
// the reader would not see it.
void bytes(const void* data, std::size_t size) { std::fwrite(data, 1, size, stdout); }
void u32(std::uint32_t v) { bytes(&v, 4); }
void u64(std::uint64_t v) { bytes(&v, 8); }

// Writes whatever it is given, unchecked, so the modes can send headers the reader has to refuse.
void header(std::uint32_t rate, std::uint32_t channels, std::uint32_t format, std::uint32_t bits) {
  bytes("VQKPCM01", 8);
  u32(rate);
  u32(channels);
  u32(format);
  u32(bits);
}

// The count is of values, not frames: a stereo block of 2 frames is announced as 4.
void block(const std::vector<double>& values) {
  u32(static_cast<std::uint32_t>(values.size()));
  bytes(values.data(), values.size() * 8);
}

// `n` counts values too. They rise from -0.5 to 0.495 in steps of 0.005 and start again after 200,
// so they are finite and within full scale.
void ramp_block(std::size_t n) {
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<double>(i % 200) / 200.0 - 0.5;
  block(values);
}

// `frames` is not compared with the blocks written, which lets a mode declare a wrong total.
// `trailer` must have at least 8 bytes.
void end(std::uint64_t frames, const char* trailer = "ENDPCM01") {
  u32(0);
  u64(frames);
  bytes(trailer, 8);
}

// 48 kHz stereo 16-bit, 3 frames of known values.
void good_stream() {
  header(48000, 2, 1, 16);
  block({0.5, -0.5, 0.25, -0.25});
  block({1.0, -1.0});
  end(3);
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  std::ifstream in(argv[1]);
  std::string mode((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!mode.empty() && (mode.back() == '\n' || mode.back() == ' ')) mode.pop_back();

  if (mode == "good") {
    good_stream();
  } else if (mode == "good-with-warning") {
    std::fputs("   decoded with a small problem\n", stderr);
    good_stream();
  } else if (mode == "echo-argument") {
    std::fprintf(stderr, "argc=%d arg=%s", argc, argv[1]);
    good_stream();
  } else if (mode == "bad-magic") {
    // Written by hand because `header` puts out the right magic; the fields after it are valid, so
    // the magic is the one fault in the header.
    bytes("VQKPCM02", 8);
    u32(48000), u32(2), u32(1), u32(16);
    end(0);
  } else if (mode == "rate-0") {
    // No block follows, as the reader refuses the header before it asks for a count.
    header(0, 2, 1, 16);
  } else if (mode == "sleeping-child" || mode == "sleeping-child-then-hang" || mode == "escaped-child") {
    // A helper that inherits both pipes and sleeps on; its id goes beside the source for the test.
    std::fflush(stdout);
    // The flush comes first because a child that returns from `main` writes out any buffered bytes
    // the fork copied.
    const pid_t helper = ::fork();
    // `setsid` puts the escaped helper in a new session and process group, so a signal to the
    // decoder's group no longer reaches it.
    if (helper == 0) {
      if (mode == "escaped-child") ::setsid();
      sleep_ms(100000);
      return 0;
    }
    // The file is closed at the end of this statement, so the id is in place before the stream
    // starts.
    std::ofstream(std::string(argv[1]) + ".helper") << helper;
    std::fputs("started a helper\n", stderr);
    good_stream();
    std::fflush(stdout);
    if (mode == "sleeping-child-then-hang") sleep_ms(100000);
  } else if (mode == "rate-768001") {
    header(768001, 2, 1, 16);
  } else if (mode == "rate-768000") {
    header(768000, 1, 1, 16);
    block({0.1});
    end(1);
  } else if (mode == "channels-3") {
    header(48000, 3, 1, 16);
  } else if (mode == "integer-32-bits") {
    header(48000, 1, 1, 32);
    block({0.1});
    end(1);
  } else if (mode == "integer-33-bits") {
    header(48000, 1, 1, 33);
  } else if (mode == "float32-24-bits") {
    header(48000, 1, 2, 24);
  } else if (mode == "format-4") {
    header(48000, 1, 4, 64);
  } else if (mode == "block-8192-stereo") {
    header(48000, 2, 2, 32);
    ramp_block(8192);
    // 8192 values in two channels make 4096 frames.
    end(4096);
  } else if (mode == "block-8193") {
    header(48000, 1, 2, 32);
    // One value over the limit; the reader refuses the count before it reads the values.
    ramp_block(8193);
  } else if (mode == "block-3-stereo") {
    header(48000, 2, 2, 32);
    ramp_block(3);
  } else if (mode == "infinite-sample") {
    header(48000, 1, 3, 64);
    // The first value is finite, so a check of the first value alone would miss the fault.
    block({0.0, INFINITY});
  } else if (mode == "total-mismatch") {
    header(48000, 2, 1, 16);
    block({0.5, -0.5, 0.25, -0.25});
    // Four stereo values are 2 frames, but 3 are declared.
    end(3);
  } else if (mode == "total-zero") {
    header(48000, 2, 1, 16);
    block({0.5, -0.5});
    end(0);
  } else if (mode == "wrong-trailer") {
    header(48000, 2, 1, 16);
    block({0.5, -0.5});
    end(1, "ENDPCM02");
  } else if (mode == "no-trailer") {
    header(48000, 2, 1, 16);
    block({0.5, -0.5});
    u32(0);
    // The stream stops after the total, so the reader meets the end of the pipe where the trailer
    // is due.
    u64(1);
  } else if (mode == "byte-after-trailer") {
    good_stream();
    bytes("x", 1);
  } else if (mode == "nothing-exit-0") {
  } else if (mode == "nothing-exit-2") {
    return 2;
  } else if (mode == "message-exit-3") {
    std::fputs("cannot decode this\n", stderr);
    return 3;
  } else if (mode == "silent-after-header") {
    header(48000, 2, 1, 16);
    // The header is only 24 bytes and would otherwise stay in the buffer through the sleep.
    std::fflush(stdout);
    sleep_ms(20'000);
  } else if (mode == "endless-stream") {
    header(48000, 2, 1, 16);
    // Ends the process after 20 seconds if nothing kills it. The loop needs no flush, since the
    // steady blocks keep filling the buffer and pushing it out.
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < stop) block({0.1, 0.1});
  } else if (mode == "killed-mid-stream") {
    // What the kernel's memory killer leaves behind: a stream cut off after a message on stderr.
    header(48000, 2, 1, 16);
    ramp_block(4096);
    std::fflush(stdout);
    std::fputs("allocating the next packet\n", stderr);
    std::fflush(stderr);
    // `SIGKILL` skips the flushing done at a normal exit, so both streams are flushed before it.
    std::raise(SIGKILL);
  } else if (mode == "lingers-after-stream") {
    good_stream();
    // Flushing and then closing descriptor 1 gives the reader a complete stream and its end while
    // the process lives on.
    std::fflush(stdout);
    ::close(1);
    sleep_ms(20'000);
  } else if (mode == "stderr-10000") {
    std::string text(10000, 'x');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    std::fputs(text.c_str(), stderr);
    good_stream();
  } else if (mode == "stderr-flood") {
    std::string line(4096, 'e');
    // Writes 16 MiB before the stream begins, far more than a pipe usually holds, so the decoder
    // would stall here if nobody drained standard error.
    for (int i = 0; i < 4096; ++i) std::fwrite(line.data(), 1, line.size(), stderr);
    good_stream();
  } else if (mode == "over-memory-cap") {
    header(48000, 2, 2, 32);
    std::vector<double> zeros(8192, 0.0);
    // Gives 8193 blocks, or 67117056 values: exactly one block more than 67108864.
    const std::uint64_t blocks = 67'108'864 / 8192 + 1;
    for (std::uint64_t i = 0; i < blocks; ++i) block(zeros);
    end(blocks * 4096);
  } else {
    // A mistyped mode shows up as a failed run, with this text on standard error to explain it.
    std::fprintf(stderr, "unknown mode %s", mode.c_str());
    return 70;
  }
  std::fflush(stdout);
  return 0;
}
