#pragma once

// Test rig for suites on PulseAudio: a private server with a null sink "out" and a recorder of its
// monitor. Unlike JACK's, PulseAudio servers share nothing machine-wide, so every test runs one of
// its own and may kill it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace lumetra::test {

/// Which sound server a `PulseServer` runs: PulseAudio itself, or PipeWire (pipewire, wireplumber and
/// pipewire-pulse, on a D-Bus session bus of its own), which most desktops run now.
enum class SoundServer { PulseAudio, PipeWire };

/// A PulseAudio server in a private 0700 runtime folder, with the null sink "out" at 48 kHz in
/// 32-bit float stereo as the default sink; PulseAudio's without rewinds (a rewind replays what the
/// monitor has already recorded), so its monitor carries exactly what was played.
class PulseServer {
 public:
  explicit PulseServer(SoundServer kind = SoundServer::PulseAudio);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  /// True once the server answers on its socket.
  bool running() const { return ready_; }
  /// What went wrong when it is not running.
  const std::string& failure() const { return failure_; }
  /// "unix:<runtime>/pulse/native".
  std::string address() const;
  /// Makes this server the one the process's clients talk to (PULSE_SERVER), until `kill()`.
  void use();
  /// Kills the server outright (SIGKILL), as a crashing sound server goes, and reaps it.
  void kill();
  /// The server's private runtime folder (XDG_RUNTIME_DIR of its clients).
  const std::string& runtime() const { return runtime_; }

 private:
  void start_pulseaudio();
  void start_pipewire();
  bool wait_for_socket();

  std::string runtime_;
  std::vector<pid_t> pids_;
  bool ready_ = false;
  bool in_use_ = false;
  std::string failure_;
  std::string previous_;
};

/// True under scripts/test (LUMETRA_REQUIRE_PULSE=1): a suite whose server cannot start fails.
bool pulse_required();

/// Fails the test when `server` did not start; skips it only outside scripts/test when the
/// machine has no pulseaudio program.
#define REQUIRE_PULSE(server)                                                                 \
  do {                                                                                        \
    if (!(server).running()) {                                                                \
      if (!::lumetra::test::pulse_required() && (server).failure().ends_with("is not installed")) \
        GTEST_SKIP() << (server).failure();                                                   \
      FAIL() << "the PulseAudio server did not start: " << (server).failure();                \
    }                                                                                         \
  } while (false)

/// Records the monitor of the sink "out" (`parec -d out.monitor`) as 32-bit float stereo at 48 kHz,
/// reading every `latency`: PipeWire's recorder itself glitches at 10 ms.
class MonitorRecording {
 public:
  explicit MonitorRecording(const PulseServer& server, std::chrono::milliseconds latency = std::chrono::milliseconds(10));
  ~MonitorRecording();
  MonitorRecording(const MonitorRecording&) = delete;
  MonitorRecording& operator=(const MonitorRecording&) = delete;

  bool ok() const { return pid_ > 0; }
  /// Waits until the monitor delivers in small steps. An idle null sink renders in blocks of up to
  /// two seconds and wakes only after its current block, so the first stream on it stalls that
  /// long; the recorder's low latency makes it render in short blocks once it has woken.
  bool wait_until_flowing(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  /// Stops the recorder and returns every interleaved sample it wrote.
  std::vector<float> stop();
  /// Frames written so far.
  std::size_t frames() const;
  /// Waits until `count` more frames than now are written: the sink has played that far past what
  /// was queued (the monitor keeps recording, in real time, whatever the sink plays).
  bool wait_for_more(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  std::string file_;
  pid_t pid_ = -1;
  std::chrono::milliseconds latency_;
};

/// An interleaved stereo recording without its frames of exact silence: the silence a sink plays while a
/// late client (a loaded machine) lets its queue run dry, which delays the stream but drops nothing.
std::vector<float> without_silent_frames(const std::vector<float>& samples);

/// The first frame (in an interleaved stereo recording) at which `clip` (interleaved stereo) starts,
/// where every sample equals the clip's; or -1.
std::ptrdiff_t find_exact(const std::vector<float>& recording, const std::vector<float>& clip);

/// Where `recording` stops following `clip` after the clip's first frame, as a text for a failure.
std::string first_difference(const std::vector<float>& recording, const std::vector<float>& clip);

}  // namespace lumetra::test
