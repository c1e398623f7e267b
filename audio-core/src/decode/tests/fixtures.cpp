/*
 * Helpers that create temporary folders, run shell commands and collect reference samples for the
 * decoding tests.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace lumetra::test {

TempFolder::TempFolder() {
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "lumetra-decode-XXXXXX").string();
  path = ::mkdtemp(pattern.data());
}

TempFolder::~TempFolder() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void run_tool(const std::string& command) {
  const int rc = std::system((command + " 2>/dev/null").c_str());
  // The assertion returns from this function only; the calling test carries on.
  ASSERT_EQ(rc, 0) << command;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::vector<float> ffmpeg_f32(const std::filesystem::path& file, int track) {
  const std::string command = "ffmpeg -v error -nostdin -i " + quoted(file) + " -map 0:a:" + std::to_string(track) +
                              " -f f32le -c:a pcm_f32le -";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::vector<float> samples;
  // A failed start yields no samples, so callers have to reject an empty reference.
  if (!pipe) return samples;
  float buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, sizeof(float), 4096, pipe)) > 0) samples.insert(samples.end(), buffer, buffer + got);
  ::pclose(pipe);
  return samples;
}

const std::filesystem::path& vqk_decode_program() {
  static const std::filesystem::path program = LUMETRA_VQK_DECODE;
  return program;
}

}  // namespace lumetra::test
