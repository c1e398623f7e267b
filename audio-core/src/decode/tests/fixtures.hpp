#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumetra::test {

/// A private folder under the system's temporary folder, removed with everything in it.
struct TempFolder {
  std::filesystem::path path;
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

/// Runs a fixture command through the shell; fails the test when it does not succeed.
void run_tool(const std::string& command);

/// Single-quoted for the shell.
std::string quoted(const std::filesystem::path& path);

/// FFmpeg's own decode of one of the file's audio tracks (the first by default) as interleaved f32.
std::vector<float> ffmpeg_f32(const std::filesystem::path& file, int track = 0);

/// The built compatibility decoder program.
const std::filesystem::path& vqk_decode_program();

}  // namespace lumetra::test
