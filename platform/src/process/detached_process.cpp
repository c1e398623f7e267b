/*
 * Launches a program in a new session without keeping its pid, and reads back this process's own
 * command line. Both keep arguments as separate strings, so spaces and empty arguments survive.
 */
#include "process/detached_process.hpp"

#include <spawn.h>

#include <fstream>
#include <iterator>

#include "files/os_error.hpp"

extern char** environ;

namespace lumetra {

std::expected<void, std::string> start_detached_process(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments) {
  std::vector<std::string> texts;
  texts.push_back(program.string());
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // Pointers are taken only once texts is complete; a later push_back could move the strings and
  // leave argv dangling.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  if (int failed = posix_spawnattr_init(&attributes); failed != 0) return std::unexpected(os_error_text(failed));
  int failed = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  if (failed == 0) failed = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return std::unexpected(os_error_text(failed));
  return {};
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Each argument ends with a NUL: "a\0\0b\0" yields "a", "" and "b". A last piece without a NUL
  // is still taken, and an unreadable file gives an empty list.
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace lumetra
