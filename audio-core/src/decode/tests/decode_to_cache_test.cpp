/*
 * Decodes small generated media files and checks samples, warnings, error texts and what is left
 * on disk. Tests of a single path call decode_to_cache with a fixed DecodePath, while tests of the
 * fallback call choose_and_decode, which tries the compatibility decoder after a native failure
 * that is not final. Both get the same cache folder inside a temporary folder owned by the
 * fixture. Inputs come from the ffmpeg command line, and some are then cut or patched byte by
 * byte. Where samples are compared, FFmpeg's own decode is the reference.
 */
#include "decode/decode_to_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

#include "decode/audio_cache_file.hpp"
#include "decode/choose_and_decode.hpp"
#include "fixtures.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using test::quoted;

// Gives each test its own folder and two decoder settings: compat_ names the built program, while
// none_ names no program and so leaves the built-in path alone.
class DecodeToCache : public ::testing::Test {
 protected:
  fs::path make(const std::string& name, const std::string& arguments) {
    const auto path = folder_.path / name;
    test::run_tool("ffmpeg -v error -nostdin -y " + arguments + " " + quoted(path));
    return path;
  }
  // Encodes a 440 Hz sine at 48 kHz. With the defaults and 16-bit PCM, that is 48000 frames of 4
  // bytes.
  fs::path tone(const std::string& name, const std::string& codec, int channels = 2, double seconds = 1) {
    return make(name, "-f lavfi -i 'sine=f=440:d=" + std::to_string(seconds) + ":r=48000' -ac " +
                          std::to_string(channels) + " " + codec);
  }
  // The fixture does not create this folder or its parent, so the decode has to. Tests that expect
  // it to be empty afterwards rely on nothing else writing there.
  fs::path cache() const { return folder_.path / "cache" / "decoded-audio"; }

  const CompatDecoder compat_{&test::vqk_decode_program(), {}};
  const CompatDecoder none_{};
  test::TempFolder folder_;
};

// The listing itself opens a descriptor for /proc/self/fd and counts it. Both measurements include
// that one, so comparing them stays fair.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A source stays for the whole run, so it must cost no descriptor: a run that holds a thousand sources would
// otherwise reach the usual limit of 1024, and saves, opens and device lists would then fail.
TEST_F(DecodeToCache, TheSourceLivesInADeletedReadOnlySharedMappingThatHoldsNoDescriptor) {
  const auto file = tone("tone.wav", "-c:a pcm_s16le");
  (void)decode_to_cache(file.string(), cache(), DecodePath::Native, none_);  // the decoding library's own files
  const std::size_t before = open_descriptors();
  auto decoded = decode_to_cache(file.string(), cache(), DecodePath::Native, none_);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_TRUE(fs::is_directory(cache())) << "created with its parents";
  EXPECT_TRUE(fs::is_empty(cache()));
  EXPECT_EQ(decoded->source.frames(), 48000u);
  EXPECT_EQ(decoded->source.sample_rate, 48000u);

  const auto& mapped = std::get<SampleStore::Mapped>(decoded->source.samples.owner);
  // 48000 frames of 2 channels at 4 bytes a sample make 384000 bytes, with no header or page
  // padding counted in the span.
  EXPECT_EQ(mapped->mapping.bytes().size(), 48000u * 2 * 4);
  std::ifstream maps("/proc/self/maps");
  const auto start = reinterpret_cast<std::uintptr_t>(mapped->mapping.bytes().data());
  std::string line;
  bool found = false;
  while (std::getline(maps, line)) {
    // A line of the maps file begins with "start-end perms" in hexadecimal. The text before the
    // dash is parsed in base 16 and matched to the address of the first sample, which therefore
    // has to lie at the very start of the mapping.
    if (std::stoull(line.substr(0, line.find('-')), nullptr, 16) != start) continue;
    found = true;
    // The four permission letters follow the first space: readable, not writable, not executable,
    // and shared rather than private.
    EXPECT_EQ(line.substr(line.find(' ') + 1, 4), "r--s") << line;
    EXPECT_NE(line.find("(deleted)"), std::string::npos) << line;
  }
  EXPECT_TRUE(found);
}

TEST_F(DecodeToCache, MonoPeaksAreEqualPairs) {
  const auto file = tone("mono.flac", "-c:a flac", 1);
  auto decoded = decode_to_cache(file.string(), cache(), DecodePath::Native, none_);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->source.channels, 1);
  const auto& peaks = std::get<SampleStore::Mapped>(decoded->source.samples.owner)->peaks;
  ASSERT_EQ(peaks.size(), 188u);  // 48000 / 256 = 187.5 buckets
  // The 188th pair covers the last half bucket of 128 frames and has to be equal as well.
  for (const auto& pair : peaks) EXPECT_EQ(pair.left, pair.right);
}

// Raises the total that a FLAC file's STREAMINFO declares.
void declare_more_frames(const fs::path& file, std::uint64_t extra) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  unsigned char bytes[8];
  // STREAMINFO's packed field starts at byte 18: 4 bytes of "fLaC", 4 of block header and 10 of
  // block and frame size limits come first. This holds only while no tag stands in front of the
  // file.
  stream.seekg(18);
  stream.read(reinterpret_cast<char*>(bytes), 8);
  std::uint64_t packed = 0;
  // The field is big-endian, so the first byte read ends up highest.
  for (unsigned char b : bytes) packed = packed << 8 | b;
  // The low 36 bits hold the total of frames. The sample rate, channel count and bit depth above
  // them have to survive, so the sum is masked before it is put back.
  const std::uint64_t mask = (std::uint64_t{1} << 36) - 1;
  packed = (packed & ~mask) | (((packed & mask) + extra) & mask);
  for (int i = 7; i >= 0; --i, packed >>= 8) bytes[i] = static_cast<unsigned char>(packed);
  // Reading moved the shared file position, and a file stream needs a seek between a read and a
  // write.
  stream.seekp(18);
  stream.write(reinterpret_cast<const char*>(bytes), 8);
}

// A file with an ID3v2 tag of `size` bytes of padding in front of what it held.
fs::path behind_id3_tag(const fs::path& file, const fs::path& tagged, unsigned size) {
  // The header is ten bytes long, and its size field stores 7 bits in each of four bytes. Only the
  // last of these is set, so `size` has to stay below 128. With 10, the audio starts at byte 20.
  std::string bytes = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, static_cast<char>(size)};
  bytes.append(size, '\0');
  std::ifstream in(file, std::ios::binary);
  bytes.append(std::istreambuf_iterator<char>(in), {});
  std::ofstream(tagged, std::ios::binary) << bytes;
  return tagged;
}

TEST_F(DecodeToCache, ExactLengthSourcesCutShortFailNativelyAndRetryOnTheCompatibilityPathWithAWarning) {
  const auto wav = tone("cut.wav", "-c:a pcm_s16le", 2, 2);
  // Two seconds are 96000 frames of 4 bytes. Taking off 80000 bytes leaves 76000 whole frames
  // under a header that still promises 96000.
  fs::resize_file(wav, fs::file_size(wav) - 4 * 20000);  // whole frames off the end
  const auto rf64 = tone("cut-rf64.wav", "-c:a pcm_s16le -rf64 always", 2, 2);
  fs::resize_file(rf64, fs::file_size(rf64) - 4 * 20000);
  const auto flac = tone("short.flac", "-c:a flac", 2, 2);
  // Here the file keeps all its audio and the promise grows instead, from 96000 to 144000 frames.
  // This has to happen before the tagged copy is made, because the patch uses fixed offsets.
  declare_more_frames(flac, 48000);
  const auto tagged = behind_id3_tag(flac, folder_.path / "tagged.flac", 10);
  for (const auto& file : {wav, rf64, flac, tagged}) {
    SCOPED_TRACE(file.filename().string());
    auto native = decode_to_cache(file.string(), cache(), DecodePath::Native, none_);
    ASSERT_FALSE(native);
    EXPECT_EQ(native.error().message, "源音频在声明的结束点之前已被截断");
    // A failure that is not final is what lets choose_and_decode go on to the compatibility path
    // below.
    EXPECT_FALSE(native.error().final);
    // The decoder takes what is left, cut on a frame's edge, without a word of its own.
    auto retried = choose_and_decode(file.string(), cache(), compat_);
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(retried->decoder, "compat");
    // A result of 0 from rfind with start position 0 means that the warning begins with the native
    // failure's text; more may follow it.
    EXPECT_EQ(retried->decode_warning.value_or("").rfind("源音频在声明的结束点之前已被截断", 0), 0u);
  }

  // Cut inside a frame: the built-in path refuses the broken packet, the decoder skips it and says so.
  const auto ragged = tone("ragged.wav", "-c:a pcm_s16le", 2, 2);
  // The two extra bytes split a 4-byte stereo frame, so the last one keeps its left sample and
  // loses its right.
  fs::resize_file(ragged, fs::file_size(ragged) - 4 * 20000 - 2);
  auto skipped = choose_and_decode(ragged.string(), cache(), compat_);
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->decoder, "compat");
  EXPECT_NE(skipped->decode_warning.value_or("").find("skipped damaged audio"), std::string::npos);

  const auto lossy = tone("cut.mp3", "-c:a libmp3lame", 2, 2);
  // A third of the MP3 is removed, yet the native path accepts it: a shortened lossy stream is not
  // held to an exact length as the files above are.
  fs::resize_file(lossy, fs::file_size(lossy) * 2 / 3);
  EXPECT_TRUE(decode_to_cache(lossy.string(), cache(), DecodePath::Native, none_));
}

TEST_F(DecodeToCache, MoreThanTwoChannelsFailNativelyAndTheDecoderDownmixes) {
  // The pan filter copies the one tone into six channels, so the file is truly 5.1 and not stereo
  // with a different label.
  const auto file = make("surround.wav", "-f lavfi -i 'sine=f=440:d=0.5' -af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' -c:a pcm_s16le");
  auto native = decode_to_cache(file.string(), cache(), DecodePath::Native, none_);
  ASSERT_FALSE(native);
  EXPECT_EQ(native.error().message, "目前支持单声道或立体声音频源");
  auto retried = choose_and_decode(file.string(), cache(), compat_);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(retried->decoder, "compat");
  EXPECT_EQ(retried->source.channels, 2);
}

// A video of two seconds with two tones as audio tracks: a mono 16-bit 440 Hz one, then a stereo 24-bit
// 660 Hz one, which the library itself would rank the better.
const std::string kTwoTracks =
    "-f lavfi -i 'testsrc=size=64x48:rate=25:d=2' -f lavfi -i 'sine=f=440:d=2:r=48000' "
    "-f lavfi -i 'sine=f=660:d=2:r=48000' -map 0:v -c:v mpeg4 -map 1:a -map 2:a -ac:a:1 2 "
    "-c:a:0 pcm_s16le -c:a:1 pcm_s24le";

// The two tracks differ in channel count, so the count alone tells which one was taken: 1 for
// track 0, 2 for track 1. The samples are then compared exactly with FFmpeg's decode of that same
// track.
TEST_F(DecodeToCache, AVideosAudioIsTheTrackMarkedDefaultElseTheFirst) {
  struct Case {
    const char* name;
    const char* marks;
    int track;
  };
  for (const Case& c : {Case{"neither.mkv", "-disposition:a:0 0 -disposition:a:1 0", 0},
                        Case{"first.mkv", "-disposition:a:0 default -disposition:a:1 0", 0},
                        Case{"second.mkv", "-disposition:a:0 0 -disposition:a:1 default", 1}}) {
    SCOPED_TRACE(c.name);
    const auto file = make(c.name, kTwoTracks + " " + c.marks);
    auto decoded = choose_and_decode(file.string(), cache(), compat_);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->source.channels, c.track == 0 ? 1 : 2);
    const auto reference = test::ffmpeg_f32(file, c.track);
    const auto samples = decoded->source.samples.samples;
    ASSERT_EQ(samples.size(), reference.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), reference.begin()));
  }
}

TEST_F(DecodeToCache, TheDecodersWarningSpeaksOfTheAudioAlone) {
  // Damaged pictures at the start, which the library meets while it probes the file: the audio is whole.
  const auto clean = make("clean.mkv", "-f lavfi -i 'testsrc=size=64x48:rate=25:d=2' -f lavfi -i 'sine=f=440:d=2:r=48000' "
                                       "-map 0:v -c:v libx264 -preset ultrafast -map 1:a -c:a flac");
  // The filter corrupts the first 20 video packets and gives the rest an amount of 0. Audio
  // packets are copied unchanged, so the clean file can serve as the reference for their length.
  const auto pictures = make("pictures.mkv", "-i " + quoted(clean) + " -map 0 -c copy -bsf:v 'noise=amount=if(lt(n\\,20)\\,20\\,0)'");
  auto decoded = choose_and_decode(pictures.string(), cache(), compat_);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_FALSE(decoded->decode_warning) << *decoded->decode_warning;
  EXPECT_EQ(decoded->source.samples.samples.size(), test::ffmpeg_f32(clean).size());

  // Audio packets lost from the middle: what follows lies earlier than the file's time stamps put it.
  const auto lost = make("lost.mkv", "-i " + quoted(clean) + " -map 0 -c copy -bsf:a 'noise=drop=eq(n\\,10)'");
  auto gapped = choose_and_decode(lost.string(), cache(), compat_);
  ASSERT_TRUE(gapped) << gapped.error();
  // A FLAC packet here holds 4608 samples, which is 96 ms at 48 kHz. Packet number 10, counted
  // from 0, is dropped, so the gap starts after ten packets, at 0.960 s.
  EXPECT_NE(gapped->decode_warning.value_or("").find("gap in the audio: 96.0 ms missing at 0.960 s"), std::string::npos)
      << gapped->decode_warning.value_or("");

  // MP3 parts joined by a stream copy: each part's last packet carries its encoder padding, which the decoder
  // trims, yet nothing is missing.
  std::ofstream list(folder_.path / "parts.txt");
  for (int part = 1; part <= 3; ++part) {
    const auto file = make("part" + std::to_string(part) + ".mp3",
                           "-f lavfi -i 'sine=f=" + std::to_string(300 * part) + ":r=44100:d=3.3' -c:a libmp3lame");
    list << "file " << quoted(file) << "\n";
  }
  // Flushes the list to disk before ffmpeg opens it; a buffered tail would leave parts out.
  list.close();
  const auto joined = make("joined.mka", "-f concat -safe 0 -i " + quoted(folder_.path / "parts.txt") + " -c copy");
  auto whole = choose_and_decode(joined.string(), cache(), compat_);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->decoder, "compat");
  EXPECT_FALSE(whole->decode_warning) << *whole->decode_warning;
}

TEST_F(DecodeToCache, AVideosAudioThatSwitchesFromStereoToSurroundIsTakenWhole) {
  const auto stereo = make("stereo.ac3", "-f lavfi -i 'sine=f=440:d=1:r=48000' -ac 2 -c:a ac3");
  const auto surround = make("surround.ac3", "-f lavfi -i 'sine=f=660:d=1:r=48000' -ac 6 -c:a ac3");
  const auto joined = folder_.path / "joined.ac3";
  // AC-3 frames each carry their own header, so plain concatenation gives one stream that changes
  // its layout after the first second.
  test::run_tool("cat " + quoted(stereo) + " " + quoted(surround) + " > " + quoted(joined));
  const auto file = make("switch.mkv", "-f lavfi -i 'testsrc=size=64x48:rate=25:d=2' -i " + quoted(joined) +
                                           " -map 0:v -c:v mpeg4 -map 1:a -c:a copy");
  auto decoded = choose_and_decode(file.string(), cache(), compat_);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->source.channels, 2);
  EXPECT_EQ(decoded->source.samples.samples.size(), test::ffmpeg_f32(file).size());
  // Dividing by 2 channels gives frames. One second of stereo and one of surround at 48 kHz have
  // to yield at least 96000, so losing the second half would be noticed even if the reference lost
  // it too.
  EXPECT_GE(decoded->source.samples.samples.size() / 2, 96000u);
}

TEST_F(DecodeToCache, FailuresOfBothPathsAreJoined) {
  const auto file = folder_.path / "noise.mp3";
  // The repeated byte is not 0xFF, with which an MPEG audio frame header must start, so there is
  // no frame to find.
  std::ofstream(file) << std::string(4096, '\x5a');
  auto both = choose_and_decode(file.string(), cache(), compat_);
  ASSERT_FALSE(both);
  // With both paths tried, the message holds the native failure first and the compatibility
  // failure second, including the text the decoder program printed.
  EXPECT_TRUE(both.error().starts_with("原读取失败：")) << both.error();
  EXPECT_NE(both.error().find("；兼容解码失败，未导入不完整音频："), std::string::npos) << both.error();
  EXPECT_NE(both.error().find("vqk-decode: "), std::string::npos) << both.error();

  auto missing = choose_and_decode((folder_.path / "absent.flac").string(), cache(), none_);
  // Without a compatibility decoder there is no second failure to join, so the native text comes
  // back bare.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_empty(cache()));
}

TEST_F(DecodeToCache, CacheFailuresAreFinalAndNotRetried) {
  const auto file = tone("tone.mkv", "-c:a flac");
  const auto blocked = folder_.path / "blocked";
  // A regular file stands where a parent folder is needed, so creating the folder below it fails
  // with ENOTDIR, number 20.
  std::ofstream(blocked) << "a file where the cache folder should be";
  auto decoded = decode_to_cache(file.string(), blocked / "decoded-audio", DecodePath::Native, none_);
  ASSERT_FALSE(decoded);
  EXPECT_TRUE(decoded.error().final);
  EXPECT_EQ(decoded.error().message, "无法建立音频缓存目录：Not a directory (os error 20)");
  auto chosen = choose_and_decode(file.string(), blocked / "decoded-audio", compat_);
  // The decoder is available here, yet the text has no joined prefix: a final failure ends the
  // attempt, since a second decode would meet the same blocked folder.
  EXPECT_EQ(chosen.error(), "无法建立音频缓存目录：Not a directory (os error 20)");
}

// Asks for the compatibility path directly, which choose_and_decode would not do without a
// decoder. The failure concerns a missing component, not the cache, and is not final.
TEST_F(DecodeToCache, TheCompatibilityPathNeedsTheDecoder) {
  const auto file = tone("tone.opus", "-c:a libopus");
  auto decoded = decode_to_cache(file.string(), cache(), DecodePath::Compat, none_);
  ASSERT_FALSE(decoded);
  EXPECT_FALSE(decoded.error().final);
  EXPECT_EQ(decoded.error().message, "兼容解码组件未安装；请使用包含解码组件的完整安装包");
}

TEST_F(DecodeToCache, FifosFoldersAndNulPathsAreRefusedWithoutOpeningThem) {
  const auto fifo = folder_.path / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string not_regular = "只能导入普通文件：该路径是文件夹、设备或管道";
  // Both paths: a FIFO opened for reading would block the import for good.
  auto native = choose_and_decode(fifo.string(), cache(), none_);
  EXPECT_EQ(native.error(), not_regular);
  auto both = choose_and_decode(fifo.string(), cache(), compat_);
  // The refusal appears twice because each path makes the check itself; the native one does not
  // end the attempt.
  EXPECT_EQ(both.error(), "原读取失败：" + not_regular + "；" + not_regular);
  EXPECT_EQ(choose_and_decode(folder_.path.string(), cache(), none_).error(), not_regular);

  const auto real = tone("tone.wav", "-c:a pcm_s16le");
  // The explicit length of 6 keeps the leading NUL, at which a plain literal would end. Read as a
  // C string, the path names the existing WAV file, so an unchecked open would succeed on a file
  // other than the one asked for.
  const std::string with_nul = real.string() + std::string("\0.flac", 6);
  const std::string nul_text = "路径中含有空字符（NUL），无法打开该文件";
  EXPECT_EQ(choose_and_decode(with_nul, cache(), compat_).error(), nul_text);
  EXPECT_EQ(decode_to_cache(with_nul, cache(), DecodePath::Native, none_).error().message, nul_text);
  // The cache folder's path gets the same check as the source's, with the same text.
  EXPECT_EQ(decode_to_cache(real.string(), cache().string() + std::string("\0x", 2), DecodePath::Native, none_)
                .error()
                .message,
            nul_text);
}

}  // namespace
}  // namespace lumetra
