/*
 * Runs a private PulseAudio or PipeWire server in a temporary runtime folder and records the
 * monitor of its sink with parec. Child programs get that folder as XDG_RUNTIME_DIR and write
 * their output to files, from which a failed start takes its explanation. pids_ keeps the order of
 * starting, so that kill() can end the programs in reverse. A recording is a growing file of raw
 * floats whose length tells the waiting calls how far it has come, and the functions at the end
 * compare its samples with a clip.
 */
#include "pulse_rig.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace lumetra::test {
namespace {

using namespace std::chrono_literals;

// Searches PATH much as execvp does, so a missing program is reported by name instead of showing
// up as a child that exits with 127.
bool program_exists(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    // Without a colon, substr above took the whole rest, and the empty view ends the loop.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return false;
}

// The socket's file alone does not prove that a server is listening, so only a successful connect
// counts.
bool socket_answers(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the field holds leaves the zeroed last byte as terminator. A longer
  // path is cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Runs `argv` with its standard output and error in `out`; the child dies with the test process.
pid_t spawn(std::vector<std::string> args, const std::string& out, const std::string& runtime,
            const std::string& bus = "") {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  // The parent leaves here with the child's pid, or -1 when the fork failed; the rest runs in the
  // child.
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // A PulseAudio server that finds a session bus claims a name there and quits when another
  // server holds it: every private server keeps off the bus (and off the display's).
  if (bus.empty()) unsetenv("DBUS_SESSION_BUS_ADDRESS"); else setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  unsetenv("DISPLAY");
  // Keeps a value set by use() from reaching the children; pactl and parec are given their server
  // as an option.
  unsetenv("PULSE_SERVER");
  // Each start empties the file, so setup.log holds the output of the last pactl command only.
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  execvp(argv[0], argv.data());
  _exit(127);
}

// Blocks until the child has gone, so its files can be read or removed afterwards. A child that
// outlasts the given signal by 5 s gets SIGKILL.
void reap(pid_t pid, int signal_number) {
  ::kill(pid, signal_number);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

PulseServer::PulseServer(SoundServer kind) {
  const char* program = kind == SoundServer::PulseAudio ? "pulseaudio" : "pipewire-pulse";
  if (!program_exists(program)) {
    failure_ = std::string(program) + " is not installed";
    return;
  }
  // mkdtemp replaces the X's in place, so the string holds the real folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "lumetra-pulse-test.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    failure_ = "no runtime folder";
    return;
  }
  runtime_ = pattern;
  chmod(runtime_.c_str(), 0700);
  if (kind == SoundServer::PulseAudio) start_pulseaudio(); else start_pipewire();
  if (ready_) return;
  // Covers the logs of both server kinds; those that were not written fail to open and are
  // skipped. log + 1 drops the slash, so the text of "/server.log" is headed "server.log: ".
  for (const char* log : {"/server.log", "/pipewire.log", "/wireplumber.log", "/pipewire-pulse.log", "/setup.log"}) {
    std::ifstream text(runtime_ + log);
    if (text) failure_ += std::string(log + 1) + ": " + std::string(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
  }
  kill();
}

void PulseServer::start_pulseaudio() {
  // -n skips the default script, so start-up loads just the modules named here. The idle time of
  // -1 keeps the server up while no client is connected.
  pids_.push_back(spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                         // The sink before the socket: a client that can connect finds the sink there.
                         "-L", "module-null-sink sink_name=out rate=48000 format=float32le channels=2 norewinds=1",
                         "-L", "module-always-sink", "-L", "module-native-protocol-unix"},
                        runtime_ + "/server.log", runtime_));
  ready_ = wait_for_socket();
}

// The three programs share a bus of their own; the sink is made through pipewire-pulse, as a user would.
void PulseServer::start_pipewire() {
  const std::string bus = "unix:path=" + runtime_ + "/bus";
  pids_.push_back(spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
                        runtime_ + "/dbus.log", runtime_, bus));
  // Each program gives up on what it needs when it is not there yet (a loaded machine): PipeWire on the bus,
  // the session manager on PipeWire's socket.
  const auto wait_for = [](const std::string& path) {
    // A path that never appears is not reported: start-up goes on after 10 s, and
    // wait_for_socket() decides whether it worked.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
  };
  wait_for(runtime_ + "/bus");
  pids_.push_back(spawn({"pipewire"}, runtime_ + "/pipewire.log", runtime_, bus));
  wait_for(runtime_ + "/pipewire-0");
  pids_.push_back(spawn({"wireplumber"}, runtime_ + "/wireplumber.log", runtime_, bus));
  pids_.push_back(spawn({"pipewire-pulse"}, runtime_ + "/pipewire-pulse.log", runtime_, bus));
  if (!wait_for_socket()) return;
  const std::string server = "--server=" + address();
  auto run = [&](std::vector<std::string> command) {
    int status = 0;
    waitpid(spawn(std::move(command), runtime_ + "/setup.log", runtime_), &status, 0);
    // Death by a signal counts as failure, as does exit code 127 from spawn() when pactl is not
    // found.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  // pipewire-pulse answers before it can load modules ("Not supported" until the graph is up).
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!run({"pactl", server, "load-module", "module-null-sink", "sink_name=out", "rate=48000", "channels=2"})) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(100ms);
  }
  // Clients that name no sink then play into "out", the sink whose monitor MonitorRecording reads.
  ready_ = run({"pactl", server, "set-default-sink", "out"});
}

bool PulseServer::wait_for_socket() {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (socket_answers(runtime_ + "/pulse/native")) return true;
    for (pid_t pid : pids_) {
      // A program that exits during start-up ends the wait at once instead of after the full 10 s.
      if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

PulseServer::~PulseServer() {
  // The programs must be gone before their folder is removed, or they could still write into it.
  // The error code keeps remove_all from throwing out of the destructor.
  kill();
  if (!runtime_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(runtime_, error);
  }
}

// The same path that wait_for_socket() polls; it lies under the XDG_RUNTIME_DIR that spawn() sets.
std::string PulseServer::address() const { return "unix:" + runtime_ + "/pulse/native"; }

void PulseServer::use() {
  const char* previous = std::getenv("PULSE_SERVER");
  // Unset and empty look the same from here on, and kill() unsets the variable for both.
  previous_ = previous == nullptr ? "" : previous;
  in_use_ = true;
  setenv("PULSE_SERVER", address().c_str(), 1);
}

void PulseServer::kill() {
  if (in_use_) {
    if (previous_.empty()) unsetenv("PULSE_SERVER"); else setenv("PULSE_SERVER", previous_.c_str(), 1);
    in_use_ = false;
  }
  // The PulseAudio front first, so its clients see the server die as one.
  for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid) reap(*pid, SIGKILL);
  pids_.clear();
  ready_ = false;
}

bool pulse_required() {
  const char* required = std::getenv("LUMETRA_REQUIRE_PULSE");
  return required != nullptr && std::string_view(required) == "1";
}

MonitorRecording::MonitorRecording(const PulseServer& server, std::chrono::milliseconds latency) : latency_(latency) {
  // Without a running server file_ stays empty, and frames() then gives 0.
  if (!server.running()) return;
  std::string pattern = (std::filesystem::temp_directory_path() / "lumetra-monitor.XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return;
  // mkstemp only reserves the name; spawn() opens the file again by its path.
  close(fd);
  file_ = pattern;
  // "out.monitor" is the source that carries what the sink "out" plays. /dev/stdout leads to
  // file_, which spawn() has put on descriptor 1.
  pid_ = spawn({"parec", "--server=" + server.address(), "-d", "out.monitor", "--raw", "--format=float32le",
                "--rate=48000", "--channels=2", "--latency-msec=" + std::to_string(latency.count()), "/dev/stdout"},
               file_, server.runtime());
}

MonitorRecording::~MonitorRecording() {
  if (pid_ > 0) reap(pid_, SIGTERM);
  if (!file_.empty()) std::filesystem::remove(file_);
}

bool MonitorRecording::wait_until_flowing(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t last = frames();
  int steps = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Data arrives in bursts of about the latency, so a shorter pause could see no growth in a
    // healthy stream. A latency of 10 ms gives steps of 20 ms, one of 50 ms steps of 55 ms.
    std::this_thread::sleep_for(std::max(std::chrono::milliseconds(20), latency_ + 5ms));
    const std::size_t now = frames();
    // Five steps of growth in a row are needed, and one standstill starts the count again, so a
    // single first burst does not pass for a steady stream.
    steps = now > last ? steps + 1 : 0;
    last = now;
    if (steps >= 5) return true;
  }
  return false;
}

std::size_t MonitorRecording::frames() const {
  std::error_code error;
  const auto size = std::filesystem::file_size(file_, error);
  // A frame is two floats, 8 bytes: 384000 bytes are 48000 frames, one second. A frame written in
  // part is rounded away.
  return error ? 0 : size / (2 * sizeof(float));
}

std::vector<float> MonitorRecording::stop() {
  // parec must have ended before the file is read, or its last samples could be missing. Clearing
  // pid_ afterwards keeps the destructor from signalling it again.
  if (pid_ > 0) reap(pid_, SIGTERM);
  pid_ = -1;
  std::ifstream in(file_, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Bytes of an unfinished last float are dropped: 4098 bytes give 1024 samples.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

bool MonitorRecording::wait_for_more(std::size_t count, std::chrono::milliseconds timeout) const {
  // Counts from the length at the time of the call, not from the start of the recording.
  const std::size_t target = frames() + count;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (frames() < target) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Removes gaps, and silent frames of the clip itself as well, so the result shows content and
// order but not timing. A frame with sound on just one channel stays whole.
std::vector<float> without_silent_frames(const std::vector<float>& samples) {
  std::vector<float> sounding;
  sounding.reserve(samples.size());
  for (std::size_t frame = 0; frame + 1 < samples.size(); frame += 2) {
    if (samples[frame] == 0.0f && samples[frame + 1] == 0.0f) continue;
    sounding.push_back(samples[frame]);
    sounding.push_back(samples[frame + 1]);
  }
  return sounding;
}

std::ptrdiff_t find_exact(const std::vector<float>& recording, const std::vector<float>& clip) {
  if (clip.size() < 2 || recording.size() < clip.size()) return -1;
  // Steps by two samples so that a match begins on a frame, and the result counts frames: a match
  // at sample 960 gives 480.
  for (std::size_t start = 0; start + clip.size() <= recording.size(); start += 2) {
    if (recording[start] != clip[0] || recording[start + 1] != clip[1]) continue;
    if (std::equal(clip.begin(), clip.end(), recording.begin() + static_cast<std::ptrdiff_t>(start))) {
      return static_cast<std::ptrdiff_t>(start / 2);
    }
  }
  return -1;
}

}  // namespace lumetra::test

namespace lumetra::test {

// Compares from the first place where the clip's first frame occurs, even if a later one would
// match further. "none" means that the whole clip was found there.
std::string first_difference(const std::vector<float>& recording, const std::vector<float>& clip) {
  if (clip.size() < 2) return "no clip";
  std::size_t start = 0;
  while (start + 1 < recording.size() && (recording[start] != clip[0] || recording[start + 1] != clip[1])) start += 2;
  if (start + 1 >= recording.size()) return "the clip's first frame was never heard";
  for (std::size_t i = 0; i < clip.size(); ++i) {
    if (start + i >= recording.size()) return "the recording ends at clip frame " + std::to_string(i / 2);
    if (recording[start + i] != clip[i]) {
      // Sample 7 of the clip is reported as frame 3, channel 1.
      return "clip frame " + std::to_string(i / 2) + " channel " + std::to_string(i % 2) + ": heard " +
             std::to_string(recording[start + i]) + ", rendered " + std::to_string(clip[i]);
    }
  }
  return "none";
}

}  // namespace lumetra::test
