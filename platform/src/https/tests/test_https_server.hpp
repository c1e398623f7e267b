#pragma once

// A loopback HTTPS server for tests: a test certification authority and server certificates made by
// the openssl command at test time, and the small Python server beside this file, started and
// stopped by its process id.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace lumetra::testing {

inline std::filesystem::path make_temp_folder(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Starts `arguments` with an argument vector; stdout goes to `stdout_fd` (or /dev/null), stdin and
// stderr to /dev/null.
inline pid_t spawn_program(const std::vector<std::string>& arguments, int stdout_fd = -1) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
  return pid;
}

inline void run_to_success(const std::vector<std::string>& arguments) {
  const pid_t pid = spawn_program(arguments);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
}

/// A test certification authority and server certificates it signs, in a temporary folder.
class TestCertificateAuthority {
 public:
  TestCertificateAuthority() : folder_(make_temp_folder("lumetra-test-ca")) {
    run_to_success({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", (folder_ / "ca.key").string(), "-out", ca_file().string(), "-days", "2", "-subj",
                    "/CN=Lumetra Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"});
  }
  ~TestCertificateAuthority() { std::filesystem::remove_all(folder_); }
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  /// The CA certificate (PEM), the trust anchor a test client is given.
  std::filesystem::path ca_file() const { return folder_ / "ca.pem"; }

  /// Makes a server key and certificate named `name` for the subject alternative name `san`
  /// (for example "IP:127.0.0.1"); returns the certificate path, the key beside it with ".key".
  std::filesystem::path server_certificate(const std::string& name, const std::string& san) const {
    const auto key = folder_ / (name + ".key");
    const auto request = folder_ / (name + ".csr");
    const auto certificate = folder_ / (name + ".pem");
    const auto extensions = folder_ / (name + ".ext");
    put_file(extensions, "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    run_to_success({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    key.string(), "-out", request.string(), "-subj", "/CN=" + name});
    run_to_success({"openssl", "x509", "-req", "-in", request.string(), "-CA", ca_file().string(), "-CAkey",
                    (folder_ / "ca.key").string(), "-CAcreateserial", "-out", certificate.string(), "-days", "2",
                    "-extfile", extensions.string()});
    return certificate;
  }

 private:
  std::filesystem::path folder_;
};

/// The Python HTTPS server on 127.0.0.1 serving `root()`, with its control folder for rules and the
/// request log; plain HTTP when `plain`. Stopped by its process id when the object goes.
class TestHttpsServer {
 public:
  explicit TestHttpsServer(const std::filesystem::path& certificate, bool plain = false)
      : root_(make_temp_folder("lumetra-https-root")),
        control_(make_temp_folder("lumetra-https-control")),
        scheme_(plain ? "http" : "https") {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    auto key = certificate;
    key.replace_extension(".key");
    const auto script = std::filesystem::path(__FILE__).parent_path() / "https_test_server.py";
    std::vector<std::string> arguments{"python3", script.string(), "--root", root_.string(), "--control",
                                       control_.string(), "--cert", certificate.string(), "--key", key.string()};
    if (plain) arguments.push_back("--plain");
    pid_ = spawn_program(arguments, pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string line;
    char c = 0;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(pipe_fds[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      stop();
      throw std::runtime_error("test HTTPS server did not start");
    }
  }
  ~TestHttpsServer() {
    stop();
    std::filesystem::remove_all(root_);
    std::filesystem::remove_all(control_);
  }
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  /// "https://127.0.0.1:<port>" (or "http://…") followed by `path`.
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  /// The folder whose files are served under "/".
  const std::filesystem::path& root() const { return root_; }
  /// Replaces the behaviour rules: a JSON object from request path to a list of rules, one per request.
  void set_rules(const std::string& json) const { put_file(control_ / "rules.json", json); }
  /// One JSON line per request received so far: {"path": ..., "headers": {...}}.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(control_ / "requests.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void clear_requests() const { std::filesystem::remove(control_ / "requests.log"); }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::filesystem::path root_;
  std::filesystem::path control_;
  std::string scheme_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace lumetra::testing
