#pragma once

// Test rig for suites that run on a JACK server: a private dummy server and a recording client.

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace lumetra::test {

/// A JACK dummy server of the test's own (48 kHz, 256-frame periods unless told), named uniquely by
/// pid after LUMETRA_JACK_PREFIX (scripts/test sets it, so the run can find what its servers left).
/// The process's JACK clients use it once `use()` has set JACK_DEFAULT_SERVER. With `realtime` the
/// server and its clients' process threads run under real-time scheduling, as a user's JACK does.
class JackServer {
 public:
  explicit JackServer(int playback_channels = 2, int capture_channels = 2, int period = 256, bool realtime = false);
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  /// True once the server answers a client.
  bool running() const { return ready_; }
  /// The server refused to start because JACK's registry of servers was full.
  bool no_free_slot() const { return no_free_slot_; }
  const std::string& name() const { return name_; }
  /// Makes this server the default one for clients opened from now on, until it is killed.
  void use();
  /// Stops the server (SIGTERM, SIGKILL if it lingers) and reaps it.
  void kill();
  /// After a kill under connected clients (a device crash), JACK may keep the server's entry in its
  /// registry of (at most 8) servers: a clean run under the same name frees it, and the semaphore
  /// files the dead server's clients left in /dev/shm are removed. Call it once this process's
  /// clients of the server are gone.
  void free_registry_slot();

 private:
  void spawn();

  std::string name_;
  int playback_channels_ = 2;
  int capture_channels_ = 2;
  int period_ = 256;
  bool realtime_ = false;
  pid_t pid_ = -1;
  bool ready_ = false;
  bool in_use_ = false;
  bool no_free_slot_ = false;
  std::string log_;
  std::string previous_;  // JACK_DEFAULT_SERVER before use(), restored by kill()
};

/// The server of the test run (JACK_DEFAULT_SERVER, which scripts/test sets), or empty when none is set.
std::string shared_jack_server();

/// True under scripts/test (LUMETRA_REQUIRE_JACK=1): a suite that cannot have its JACK server fails
/// instead of skipping, so a full run never passes without having played through JACK.
bool jack_required();

/// Skips the test without the run's JACK server: a run without one (a bare ctest) must not start
/// servers of its own, as each takes one of JACK's 8 server slots on the machine.
#define REQUIRE_SHARED_JACK_SERVER()                                                       \
  do {                                                                                    \
    if (::lumetra::test::shared_jack_server().empty()) {                                  \
      if (::lumetra::test::jack_required()) FAIL() << "no JACK server for this run (JACK_DEFAULT_SERVER unset)"; \
      GTEST_SKIP() << "no JACK server for this run (scripts/test starts one)";             \
    }                                                                                     \
  } while (false)

/// Fails the test when `server` did not start. When JACK had no free server slot left on the
/// machine (servers of other runs hold all 8) it skips, except under scripts/test, where it fails.
#define REQUIRE_RUNNING(server)                                                           \
  do {                                                                                    \
    if (!(server).running()) {                                                            \
      if ((server).no_free_slot() && !::lumetra::test::jack_required())                   \
        GTEST_SKIP() << "JACK has no free server slot on this machine";                   \
      if ((server).no_free_slot())                                                        \
        FAIL() << "JACK has no free server slot: its registry /dev/shm/jack-shm-registry holds 8 servers " \
                  "(scripts/lib/jack_registry.py list shows them), so " << (server).name() << " could not start"; \
      FAIL() << "the JACK server " << (server).name() << " did not start";                \
    }                                                                                     \
  } while (false)

/// A JACK client with input ports that records everything it receives from the moment it is
/// activated, into buffers sized at construction. Its callback never allocates.
class JackRecorder {
 public:
  JackRecorder(const std::string& client_name, int ports, std::size_t capacity_frames);
  ~JackRecorder();
  JackRecorder(const JackRecorder&) = delete;
  JackRecorder& operator=(const JackRecorder&) = delete;

  bool ok() const { return client_ != nullptr; }
  /// Connects `source` (a full port name) to the recorder's input `port`.
  bool connect(const std::string& source, int port);
  /// Frames recorded so far.
  std::size_t frames() const { return written_.load(std::memory_order_acquire); }
  /// Waits until at least `count` frames are recorded or `timeout` passes.
  bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const;
  /// The samples of one port, the first `frames()` valid.
  const std::vector<float>& port(int index) const { return buffers_[index]; }
  /// Steady-clock nanoseconds at which the recorder received the cycle holding the first non-zero
  /// sample on any port; 0 while there is none.
  std::int64_t first_sound_ns() const { return first_sound_ns_.load(std::memory_order_acquire); }
  /// Frame index (in the recording) of the first non-zero sample on any port, or -1.
  std::int64_t first_sound_frame() const { return first_sound_frame_.load(std::memory_order_acquire); }
  /// Forgets the first sound, so the next non-zero sample counts as the first again.
  void rearm() {
    first_sound_ns_.store(0, std::memory_order_relaxed);
    first_sound_frame_.store(-1, std::memory_order_release);
  }
  std::uint32_t buffer_frames() const;
  /// Cycles the server reported as overrun (some client late) since the recorder started.
  int xruns() const { return xruns_.load(std::memory_order_acquire); }

 private:
  static int process(jack_nframes_t frames, void* data);
  static int xrun(void* data);

  jack_client_t* client_ = nullptr;
  std::vector<jack_port_t*> ports_;
  std::vector<std::vector<float>> buffers_;
  std::atomic<std::size_t> written_{0};
  std::atomic<std::int64_t> first_sound_ns_{0};
  std::atomic<std::int64_t> first_sound_frame_{-1};
  std::atomic<int> xruns_{0};
};

}  // namespace lumetra::test
