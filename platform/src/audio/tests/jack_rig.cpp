/*
 * Runs a private jackd as a child process and records what arrives at a JACK client's input ports.
 * Constructing a server forks jackd and polls it with a short-lived probe client until it answers,
 * exits or runs out of time; kill() ends and reaps it. The recorder's callback runs on JACK's
 * thread and publishes its progress through atomics, which the test thread polls. use() and kill()
 * change environment variables of the whole process, not of one client.
 */
#include "jack_rig.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace lumetra::test {
namespace {

bool server_answers(const std::string& name) {
  jack_status_t status{};
  // JackServerName makes the call take the server's name from the extra argument.
  // JackNoStartServer keeps the probe from starting a server itself, which would make the answer
  // meaningless.
  jack_client_t* probe = jack_client_open("rig-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                          &status, name.c_str());
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
}

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

JackServer::JackServer(int playback_channels, int capture_channels, int period, bool realtime)
    : playback_channels_(playback_channels), capture_channels_(capture_channels), period_(period), realtime_(realtime) {
  // Shared by all instances, so two servers of one process get different names: with pid 4711 and
  // no prefix set, lumetra-test-4711-0 and then lumetra-test-4711-1.
  static std::atomic<int> counter{0};
  const char* prefix = std::getenv("LUMETRA_JACK_PREFIX");
  name_ = std::string(prefix != nullptr && *prefix != '\0' ? prefix : "lumetra-test-") + std::to_string(getpid()) +
          "-" + std::to_string(counter++);
  spawn();
}

void JackServer::free_registry_slot() {
  // Reaps the old child first, because spawn() overwrites pid_.
  kill();
  spawn();
  kill();
  // The semaphores of clients that were connected when the server died; the name is this rig's own.
  const std::string prefix = "jack_sem." + std::to_string(getuid()) + "_" + name_ + "_";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    if (entry.path().filename().string().starts_with(prefix)) std::filesystem::remove(entry.path(), error);
  }
}

void JackServer::spawn() {
  const std::string playback = std::to_string(playback_channels_);
  const std::string capture = std::to_string(capture_channels_);
  const std::string period = std::to_string(period_);
  std::vector<std::string> args = {"jackd", "-n", name_, realtime_ ? "--realtime" : "--no-realtime", "-d", "dummy", "-r", "48000",
                                   "-p", period, "-P", playback, "-C", capture};
  std::vector<char*> argv;
  // The pointers reach into the strings of args, which must stay unchanged until execvp. Building
  // the list before the fork spares the child from allocating, which can hang in the child of a
  // multi-threaded process.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const char* log_dir = std::getenv("LUMETRA_LOG_DIR");
  log_ = std::string(log_dir != nullptr ? log_dir : "/tmp") + "/jackd-" + name_ + ".log";
  const std::string& log = log_;
  // The server inherits an ignored SIGPIPE: otherwise a write to a client that went away during its
  // shutdown kills it before it leaves JACK's registry of (at most 8) servers.
  signal(SIGPIPE, SIG_IGN);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The server goes with the test process, however that ends (a timeout's kill included).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, the death signal would never come; a changed
    // parent pid shows that case.
    if (getppid() != parent) _exit(1);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execvp("jackd", argv.data());
    // Reached only when execvp fails. _exit leaves the parent's exit handlers and buffered output
    // alone.
    _exit(127);
  }
  if (pid_ < 0) {
    pid_ = -1;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (server_answers(name_)) {
      ready_ = true;
      return;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // The child is already reaped here, so the kill() below must not signal its pid, which the
      // system may have given to another process.
      pid_ = -1;  // it gave up (its log says why)
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill();  // never answered: leave no server behind
  // The server has gone by now, so its log is complete.
  std::ifstream output(log_);
  const std::string text((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
  no_free_slot_ = text.find("Too many servers already active") != std::string::npos;
}

JackServer::~JackServer() { kill(); }

void JackServer::use() {
  const char* previous = std::getenv("JACK_DEFAULT_SERVER");
  // Unset and empty are both kept as empty, and kill() then unsets the variable.
  previous_ = previous == nullptr ? "" : previous;
  in_use_ = true;
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
}

void JackServer::kill() {
  // Done before the pid check, so a server that never started or was already reaped still gives
  // the variable back.
  if (in_use_) {
    if (previous_.empty()) unsetenv("JACK_DEFAULT_SERVER"); else setenv("JACK_DEFAULT_SERVER", previous_.c_str(), 1);
    in_use_ = false;
  }
  if (pid_ <= 0) return;
  // SIGTERM: a server killed outright keeps its slot in JACK's registry of servers.
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // waitpid gives 0 only while the child runs, so its exit or an error ends the loop.
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  ready_ = false;
}

bool jack_required() {
  const char* required = std::getenv("LUMETRA_REQUIRE_JACK");
  return required != nullptr && std::string_view(required) == "1";
}

std::string shared_jack_server() {
  setenv("JACK_NO_START_SERVER", "1", 1);
  const char* configured = std::getenv("JACK_DEFAULT_SERVER");
  return configured == nullptr ? std::string() : std::string(configured);
}

JackRecorder::JackRecorder(const std::string& client_name, int ports, std::size_t capacity_frames) {
  jack_status_t status{};
  // With JackUseExactName a name already taken fails here instead of being altered by the server,
  // and ok() then stays false.
  client_ = jack_client_open(client_name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
                             &status);
  if (client_ == nullptr) return;
  for (int index = 0; index < ports; ++index) {
    const std::string name = "in_" + std::to_string(index);
    ports_.push_back(jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    buffers_.emplace_back(capacity_frames, 0.0f);
  }
  jack_set_process_callback(client_, &JackRecorder::process, this);
  jack_set_xrun_callback(client_, &JackRecorder::xrun, this);
  // Ports, buffers and callbacks must be in place before this call: process() may run at once and
  // reads both vectors without a lock.
  if (jack_activate(client_) != 0) {
    jack_client_close(client_);
    client_ = nullptr;
  }
}

JackRecorder::~JackRecorder() {
  if (client_ != nullptr) {
    // Stops the callback before the buffers it writes to are destroyed.
    jack_deactivate(client_);
    jack_client_close(client_);
  }
}

// Needs ok() and a port index below the number registered. A connection that already exists counts
// as a failure, since jack_connect then returns EEXIST.
bool JackRecorder::connect(const std::string& source, int port) {
  return jack_connect(client_, source.c_str(), jack_port_name(ports_[port])) == 0;
}

// A count above the recorder's capacity is never reached, as recording stops there, so such a call
// waits out the whole timeout.
bool JackRecorder::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (frames() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::uint32_t JackRecorder::buffer_frames() const { return jack_get_buffer_size(client_); }

int JackRecorder::xrun(void* data) {
  static_cast<JackRecorder*>(data)->xruns_.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

int JackRecorder::process(jack_nframes_t frames, void* data) {
  auto& self = *static_cast<JackRecorder*>(data);
  const std::int64_t cycle_start_ns = steady_ns();
  const std::size_t at = self.written_.load(std::memory_order_relaxed);
  const std::size_t capacity = self.buffers_.empty() ? 0 : self.buffers_[0].size();
  // Clamps to the room left: with a capacity of 1000 and 768 frames written, a 256-frame cycle
  // stores 232 and later ones store 0. written_ never passes the capacity, so the subtraction
  // cannot wrap.
  const std::size_t count = std::min<std::size_t>(frames, capacity - at);
  std::int64_t first = -1;
  for (std::size_t port = 0; port < self.ports_.size(); ++port) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self.ports_[port], frames));
    for (std::size_t i = 0; i < count; ++i) {
      self.buffers_[port][at + i] = in[i];
      // Keeps the earliest frame over the ports: sound at frame 40 on port 0 and at 12 on port 1
      // gives 12.
      if (in[i] != 0.0f && (first < 0 || static_cast<std::int64_t>(i) < first)) first = static_cast<std::int64_t>(i);
    }
  }
  if (first >= 0 && self.first_sound_frame_.load(std::memory_order_relaxed) < 0) {
    self.first_sound_frame_.store(static_cast<std::int64_t>(at) + first, std::memory_order_relaxed);
    // Stored after the frame index and with release, so a reader that sees this time also sees the
    // index that belongs to it, unless rearm() runs in between.
    self.first_sound_ns_.store(cycle_start_ns, std::memory_order_release);
  }
  // Pairs with the acquire in frames(): the samples below the published count are visible to the
  // reader.
  self.written_.store(at + count, std::memory_order_release);
  return 0;
}

}  // namespace lumetra::test
