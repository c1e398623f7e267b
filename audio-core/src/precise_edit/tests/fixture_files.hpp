/*
 * Gives tests a private temporary folder, and helpers that run command-line audio tools and read
 * their output back as bytes or text. A test derives from the fixture, names its files through
 * `at`, and compares what the code under test wrote with what `ffmpeg_raw` or `probe_field`
 * reports. The free functions at the end pick little-endian numbers and four-letter tags out of
 * such bytes. The tools are found through the shell, so ffmpeg, ffprobe and whatever `run` is
 * given must be on the PATH.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lumetra::testing {

/// A fresh folder per test, removed afterwards.
class FixtureFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite name, test name and process id together keep tests that run in parallel processes out
    // of each other's folders.
    root_ = std::filesystem::temp_directory_path() /
            ("lumetra-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(::getpid()));
    // A killed run never reaches TearDown, and process ids are reused, so leftovers under the same
    // name are cleared first.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string at(const std::string& name) const { return (root_ / name).string(); }

  /// Runs a fixture tool (ffmpeg, sox) quietly; the arguments are the test's own.
  static void run(const std::string& command) {
    // A fatal assertion returns only from this function; the calling test goes on after a failed
    // command, with the failure recorded.
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }

  static std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  /// FFmpeg's own decode of `path` as raw samples of `format` (s16le, s24le, f32le …).
  std::vector<std::uint8_t> ffmpeg_raw(const std::string& path, const std::string& format) {
    // The raw copy sits beside `path` and is removed after reading, so it does not show up when a
    // test lists its folder.
    const std::string raw = path + "." + format + ".raw";
    run("ffmpeg -nostdin -y -i '" + path + "' -f " + format + " '" + raw + "'");
    auto bytes = read_bytes(raw);
    std::filesystem::remove(raw);
    return bytes;
  }

  /// One field of ffprobe's report on the first audio stream.
  static std::string probe_field(const std::string& path, const std::string& field) {
    // `nw=1:nk=1` drops the section wrapper and the key, leaving the bare value, such as
    // `pcm_s16le`, once the line end is trimmed below.
    const std::string command = "ffprobe -v error -select_streams a:0 -show_entries stream=" + field +
                                " -of default=nw=1:nk=1 '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  std::filesystem::path root_;
};

// Bytes 44 AC 00 00 give 0xAC44, which is 44100. The top byte is widened before its shift because
// a byte promotes to signed int, where a set high bit would not fit. There is no bounds check: `at
// + 3` must lie inside `bytes`.
inline std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

inline std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

inline std::string tag_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4);
}

}  // namespace lumetra::testing
