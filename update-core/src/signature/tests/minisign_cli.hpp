#pragma once

// Keys and signatures made with the minisign command-line tool, for tests that check our verifier
// against an independent signer.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base64/tests/base64_encode.hpp"

extern char** environ;

namespace lumetra::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}


// Runs a program with an argument vector and no standard input; throws when it does not exit with 0.
inline void run_program(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
}

// A fresh key pair in its own temporary folder, removed with the object.
class MinisignKey {
 public:
  MinisignKey() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumetra-minisign-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    run_program({"minisign", "-G", "-W", "-p", (folder_ / "pub").string(), "-s", (folder_ / "sec").string()});
  }
  ~MinisignKey() { std::filesystem::remove_all(folder_); }
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  /// The public-key file as one base64 line, the form the updater carries.
  std::string public_key() const { return base64_of(read_file(folder_ / "pub")); }

  /// The signature file minisign writes for `message`; prehashed unless `legacy`.
  std::string signature_text(std::string_view message, std::string_view trusted_comment = "lumetra test",
                             bool legacy = false) const {
    const auto message_path = folder_ / ("message-" + std::to_string(counter_++));
    write_file(message_path, message);
    std::vector<std::string> arguments{"minisign", "-S", "-s", (folder_ / "sec").string(), "-m", message_path.string(),
                                       "-x", message_path.string() + ".minisig", "-t", std::string(trusted_comment)};
    if (legacy) arguments.push_back("-l");
    run_program(arguments);
    return read_file(message_path.string() + ".minisig");
  }

  /// The signature file as one base64 line, the form the manifest and envelope carry.
  std::string signature(std::string_view message, std::string_view trusted_comment = "lumetra test",
                        bool legacy = false) const {
    return base64_of(signature_text(message, trusted_comment, legacy));
  }

 private:
  std::filesystem::path folder_;
  mutable int counter_ = 0;
};

}  // namespace lumetra::testing
