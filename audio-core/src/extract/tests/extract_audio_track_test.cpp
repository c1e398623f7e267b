/*
 * Runs the extraction end to end on short videos generated with ffmpeg and reads the WAV files
 * back byte by byte and through ffmpeg's tools. Other tests cover taken names, refused paths and a
 * process killed midway, counting what is left in the output and cache folders. The naming and
 * size rules are tested on their own, without media files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "../../precise_edit/tests/fixture_files.hpp"
#include "extract/extract_audio_track.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using lumetra::testing::tag_at;
using lumetra::testing::u16_at;
using lumetra::testing::u32_at;

class ExtractAudioTrack : public lumetra::testing::FixtureFolder {
 protected:
  // The extension in `name` decides the container ffmpeg writes. The path is put in single quotes
  // for the shell, so a name must not contain one.
  std::string make_video(const std::string& name, const std::string& video_codec, const std::string& audio_codec,
                         int channels = 2) {
    const std::string path = at(name);
    run("ffmpeg -nostdin -y -f lavfi -i testsrc=size=32x32:rate=5:d=0.6 -f lavfi -i sine=f=500:r=48000:d=0.6 "
        "-ac " + std::to_string(channels) + " -c:v " + video_codec + " -c:a " + audio_codec + " -shortest '" + path + "'");
    return path;
  }
  // Only a path: the extraction itself has to create the folder, which lets a test check that a
  // refusal did not.
  fs::path folder() const { return root_ / "data" / "提取的音频"; }
  fs::path cache() const { return root_ / "cache"; }
  std::size_t files_in(const fs::path& dir) const {
    // Iterating a missing directory would throw, so it counts as empty.
    if (!fs::exists(dir)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
};

TEST_F(ExtractAudioTrack, EveryVideoContainerGivesAFloatWavOfTheDecodedSamples) {
  // The rows mix mono and stereo, lossy and lossless codecs, and one upper-case extension.
  const struct {
    const char* name;
    const char* video;
    const char* audio;
    int channels;
  } cases[] = {{"Concert.mp4", "mpeg4", "aac", 2},    {"Clip.mkv", "mpeg4", "flac", 1},
               {"Web.webm", "libvpx", "libvorbis", 2}, {"Take.MOV", "mpeg4", "pcm_s16le", 2},
               {"Old.m4v", "mpeg4", "aac", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string video = make_video(c.name, c.video, c.audio, c.channels);
    auto extracted = extract_audio_track(video, folder(), cache());
    ASSERT_TRUE(extracted) << extracted.error();
    const std::string stem = fs::path(c.name).stem().string();
    EXPECT_EQ(extracted->path, folder() / (stem + " - 提取音频.wav"));

    const auto bytes = read_bytes(extracted->path.string());
    const auto samples = extracted->audio.source.samples.samples;
    // The header is 68 bytes: 12 for RIFF and WAVE, 8 + 40 for the fmt chunk, 8 for the data
    // chunk's head. The RIFF size leaves out its own first 8 bytes, hence 60 plus the data.
    ASSERT_EQ(bytes.size(), 68u + samples.size_bytes());
    EXPECT_EQ(tag_at(bytes, 0), "RIFF");
    EXPECT_EQ(u32_at(bytes, 4), 60u + samples.size_bytes());
    EXPECT_EQ(u32_at(bytes, 16), 40u);
    EXPECT_EQ(u16_at(bytes, 20), 0xFFFEu);
    EXPECT_EQ(u16_at(bytes, 22), c.channels);
    EXPECT_EQ(u32_at(bytes, 24), 48000u);
    // Bytes per frame: 4 for each channel, so 8 for stereo.
    EXPECT_EQ(u16_at(bytes, 32), 4 * c.channels);
    // Channel mask: one bit for mono, the two lowest bits for stereo.
    EXPECT_EQ(u32_at(bytes, 40), c.channels == 1 ? 1u : 3u);
    EXPECT_EQ(tag_at(bytes, 60), "data");
    EXPECT_EQ(u32_at(bytes, 64), samples.size_bytes());
    EXPECT_EQ(std::memcmp(bytes.data() + 68, samples.data(), samples.size_bytes()), 0);

    // Another reader takes it as what it is.
    EXPECT_EQ(probe_field(extracted->path.string(), "codec_name"), "pcm_f32le");
    EXPECT_EQ(probe_field(extracted->path.string(), "channels"), std::to_string(c.channels));
    // ffmpeg finds the same number of sample bytes, so the patched sizes hold for an outside
    // reader as well.
    EXPECT_EQ(ffmpeg_raw(extracted->path.string(), "f32le").size(), samples.size_bytes());
  }
}

TEST_F(ExtractAudioTrack, ASecondExtractionTakesTheNextFreeName) {
  const std::string video = make_video("Concert.mp4", "mpeg4", "aac");
  auto first = extract_audio_track(video, folder(), cache());
  ASSERT_TRUE(first) << first.error();
  // Kept to show that the second run leaves the first file's bytes alone.
  const auto kept = read_bytes(first->path.string());
  auto second = extract_audio_track(video, folder(), cache());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->path, folder() / "Concert - 提取音频 (2).wav");
  EXPECT_EQ(read_bytes(first->path.string()), kept);
  EXPECT_EQ(files_in(folder()), 2u);
}

TEST_F(ExtractAudioTrack, WhenEveryNameIsTakenNothingNewRemains) {
  const std::string video = make_video("Concert.mp4", "mpeg4", "aac");
  fs::create_directories(folder());
  // Takes all 2000 names the extraction may try, with empty files; one fewer and the last try
  // would succeed.
  for (unsigned n = 1; n <= 2000; ++n) std::ofstream(folder() / extract_file_name("Concert", n));
  auto extracted = extract_audio_track(video, folder(), cache());
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error(), "同名提取文件过多，请重命名视频后重试");
  // Still exactly 2000 entries, so the finished but unnamed WAV left nothing behind.
  EXPECT_EQ(files_in(folder()), 2000u);
  EXPECT_EQ(files_in(cache()), 0u);
}

TEST_F(ExtractAudioTrack, PathsThatAreNotVideoFilesAreRefused) {
  fs::create_directories(root_ / "folder.mp4");
  std::ofstream(at("song.wav")) << "x";
  std::ofstream(at("broken.mp4")) << "not a video";
  // Each row stops at a different check: the directory has a video extension and a fingerprint,
  // the WAV fails on its extension although it exists, and the missing file fails at the
  // fingerprint.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {{at("folder.mp4"), "请选择本地视频文件"},
               {at("song.wav"), "该视频格式暂不支持提取音频"},
               {at("missing.mkv"), "No such file or directory (os error 2)"}};
  for (const auto& c : cases) {
    auto extracted = extract_audio_track(c.path, folder(), cache());
    ASSERT_FALSE(extracted) << c.path;
    EXPECT_EQ(extracted.error(), c.error);
  }
  auto broken = extract_audio_track(at("broken.mp4"), folder(), cache());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("无法提取视频音轨：", 0), 0u) << broken.error();
  // None of the failures got as far as creating the output folder.
  EXPECT_FALSE(fs::exists(folder()));
}

// Killed at moments spread over the decode and the writing of a 10-minute video's audio, then run again: the
// folder holds only whole extractions under their final names, the cache nothing.
TEST_F(ExtractAudioTrack, AnExtractionKilledMidWayLeavesNoStrayFileInTheFolderOrTheCache) {
  const std::string video = at("Long.mp4");
  // A tiny picture at one frame per second keeps the video cheap, while 600 s of mono at 48 kHz
  // decodes to about 115 MB of floats, enough for a kill to land during the writing.
  run("ffmpeg -nostdin -v error -y -f lavfi -i color=size=16x16:rate=1:d=600 -f lavfi -i sine=f=500:r=48000:d=600 "
      "-ac 1 -c:v mpeg4 -c:a aac -shortest '" + video + "'");
  // Anything in the cache is a stray; in the output folder only names without the extraction
  // suffix are, since a child may have finished before its kill.
  const auto strays = [&] {
    std::vector<std::string> found;
    for (const fs::path& dir : {folder(), cache()}) {
      if (!fs::exists(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (dir != folder() || name.find(" - 提取音频") == std::string::npos) found.push_back(name);
      }
    }
    return found;
  };
  // One whole run gives the time over which to spread the kills; the writing comes last.
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(extract_audio_track(video, folder(), cache()));
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  for (const auto& entry : fs::directory_iterator(folder())) fs::remove(entry.path());
  // The shares crowd towards the end, where the WAV is written. With a whole run of 2000 ms, 0.85
  // kills after 1700 ms.
  for (const double share : {0.2, 0.5, 0.75, 0.85, 0.9, 0.95, 0.98}) {
    const auto delay_ms = static_cast<long>(whole.count() * share);
    // A process of its own, because SIGKILL runs no destructors: whatever cleanup there is must
    // come from the system. The child leaves through `_exit`, so it never continues into the rest
    // of the test.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)extract_audio_track(video, folder(), cache());
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been waited for, so nothing can still be writing while the folders are listed.
    EXPECT_EQ(strays(), std::vector<std::string>{}) << "killed after " << delay_ms << " ms";
  }
  // Children that finished in time left whole files; without this the count of one below would
  // include them.
  for (const auto& entry : fs::directory_iterator(folder())) fs::remove(entry.path());
  auto extracted = extract_audio_track(video, folder(), cache());
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ(strays(), std::vector<std::string>{});
  EXPECT_EQ(files_in(folder()), 1u);
  EXPECT_EQ(fs::file_size(extracted->path), 68 + extracted->audio.source.samples.samples.size_bytes());
}

TEST(ExtractFileNames, StemsAreSanitisedAndTrimmed) {
  const std::string sixty(60, 'a');
  // Only the last extension is cut off: "end..webm" leaves "end.", which is trimmed to "end". The
  // row of dots and spaces trims to nothing and the invalid bytes are refused, so both get the
  // fallback name.
  const struct {
    std::string video;
    std::string stem;
  } cases[] = {
      {"/v/Concert.mp4", "Concert"},
      {"/v/. . ..mp4", "视频"},
      {"/v/" + sixty + ".mp4", std::string(48, 'a')},
      {"/v/a:b?c.mkv", "a_b_c"},
      {"/v/end..webm", "end"},
      {"/v/ 演出.录像.mov", "演出.录像"},
      {"/v/tab\there.mp4", "tab_here"},
      {"/v/\xff\xfe.mp4", "视频"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_file_stem(c.video), c.stem) << c.video;
  // Ten characters in, ten underscores out; 0x7F is replaced like the reserved ones.
  EXPECT_EQ(sanitize_file_stem("<>:\"/\\|?*\x7f"), "__________");
  EXPECT_EQ(sanitize_file_stem(std::string(50, 'x') + "音"), std::string(48, 'x'));
  EXPECT_EQ(extract_file_name("Concert", 1), "Concert - 提取音频.wav");
  EXPECT_EQ(extract_file_name("Concert", 2), "Concert - 提取音频 (2).wav");
  EXPECT_EQ(extraction_folder("/d"), fs::path("/d/提取的音频"));
}

TEST(ExtractFileNames, TheLargestExtractionHoldsJustUnderFourGibibytes) {
  // Four bytes a sample: this count gives 4,294,967,164 bytes, and one sample more reaches the
  // limit exactly.
  EXPECT_TRUE(check_extract_size(1'073'741'791));
  auto refused = check_extract_size(1'073'741'792);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "提取的 WAV 超过 4 GiB，请先分段视频再导入");
}

}  // namespace
}  // namespace lumetra
