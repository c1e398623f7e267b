/*
 * Drives whole decoder runs against a fake decoder program and checks the error text, samples,
 * warning and time each one gives. A test writes a mode name into a source file, the run hands
 * that file's path to the fake decoder, and the decoder reads the mode and behaves accordingly.
 * Most time checks compare against sleeps of 20 or 100 seconds in the fake decoder, so a run that
 * merely waited for it would fail them.
 */
#include "compat/compat_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumetra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs receive the address of this path, so it has to outlive them; a namespace constant does.
const fs::path kFakeDecoder = LUMETRA_FAKE_DECODER;

// Gives each test its own folder, named from the process id and the test name, so test processes
// running side by side do not share files.
class CompatRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("compat-run-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A "source" file whose content tells the fake decoder which fault to show.
  std::string source(const std::string& mode) {
    const auto path = folder_ / (mode + ".src");
    // The temporary stream closes at the end of this statement, so the mode is in the file before
    // a decoder can read it.
    std::ofstream(path) << mode;
    return path.string();
  }

  std::expected<EditBuffer, std::string> full(const std::string& mode, CompatDeadlines deadlines = {}) {
    return run_compat_decoder(CompatDecoder{&kFakeDecoder, deadlines}, source(mode), false);
  }

  fs::path folder_;
};

struct StreamFault {
  const char* mode;
  const char* text;
};

TEST_F(CompatRunTest, EachStreamFaultGivesItsText) {
  // The stream reader accepts both wrong totals, since it only passes the total on; their text
  // comes from the run's own count. `no-trailer` and `nothing-exit-0` share a text because both
  // end where more bytes are due.
  const StreamFault faults[] = {
      {"bad-magic",          "兼容解码器响应格式无效"},
      {"rate-0",             "兼容解码器返回不支持的采样格式"},
      {"rate-768001",        "兼容解码器返回不支持的采样格式"},
      {"channels-3",         "兼容解码器返回不支持的采样格式"},
      {"integer-33-bits",    "兼容解码器返回不支持的采样格式"},
      {"float32-24-bits",    "兼容解码器返回不支持的采样格式"},
      {"format-4",           "兼容解码器返回不支持的采样格式"},
      {"block-8193",         "兼容解码数据块超出限制或不完整"},
      {"block-3-stereo",     "兼容解码数据块超出限制或不完整"},
      {"infinite-sample",    "音频包含非有限采样值"},
      {"total-mismatch",     "兼容解码采样数不完整"},
      {"total-zero",         "兼容解码采样数不完整"},
      {"wrong-trailer",      "兼容解码未完整结束"},
      {"no-trailer",         "failed to fill whole buffer"},
      {"byte-after-trailer", "兼容解码包含多余数据"},
      {"nothing-exit-0",     "failed to fill whole buffer"},
  };
  for (const auto& fault : faults) {
    auto run = full(fault.mode);
    ASSERT_FALSE(run) << fault.mode;
    EXPECT_EQ(run.error(), fault.text) << fault.mode;
  }
}

TEST_F(CompatRunTest, HeaderLimitsAndFullBlocksAreAccepted) {
  for (const char* mode : {"rate-768000", "integer-32-bits", "block-8192-stereo"}) {
    auto run = full(mode);
    EXPECT_TRUE(run) << mode << ": " << (run ? "" : run.error());
  }
  auto run = full("integer-32-bits");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->source_format, (SourceSampleFormat{SourceSampleFormat::Kind::Integer, 32}));
}

TEST_F(CompatRunTest, AGoodStreamGivesEverySampleInOrder) {
  auto run = full("good");
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->sample_rate, 48000u);
  EXPECT_EQ(run->channels, 2);
  EXPECT_EQ(run->source_format, (SourceSampleFormat{SourceSampleFormat::Kind::Integer, 16}));
  // All six values are exact in binary, so they can be compared without a tolerance.
  EXPECT_EQ(run->samples, (std::vector<double>{0.5, -0.5, 0.25, -0.25, 1.0, -1.0}));
  EXPECT_FALSE(run->warning);
}

TEST_F(CompatRunTest, StandardErrorBecomesTheTrimmedWarning) {
  auto run = full("good-with-warning");
  ASSERT_TRUE(run) << run.error();
  // The decoder writes three spaces before this text and a newline after it; neither may remain.
  EXPECT_EQ(run->warning, "decoded with a small problem");
}

TEST_F(CompatRunTest, TheDecoderGetsTheCanonicalPathAsItsOnlyArgument) {
  const std::string real = source("echo-argument");
  const auto link = folder_ / "link.src";
  fs::create_symlink(real, link);
  // The path goes through a `.` component and a symbolic link, so the decoder can report the real
  // path only if the run resolved both. The `argc` of 2 counts the program name and that path.
  auto run = run_compat_decoder(CompatDecoder{&kFakeDecoder, {}}, (folder_ / "." / "link.src").string(), false);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->warning, "argc=2 arg=" + fs::canonical(real).string());
}

TEST_F(CompatRunTest, ANonZeroExitReportsTheDigest) {
  // The stream is as empty as in `nothing-exit-0`, but here the exit code decides the text. With
  // nothing on standard error, a fixed phrase stands in for the digest.
  auto silent = full("nothing-exit-2");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "兼容解码失败，未导入不完整音频：组件异常退出");
  auto talking = full("message-exit-3");
  ASSERT_FALSE(talking);
  EXPECT_EQ(talking.error(), "兼容解码失败，未导入不完整音频：cannot decode this");
}

TEST_F(CompatRunTest, DeadlinesEndTheRunWithTheReasonNotTheKillsExitCode) {
  // Only the silence limit is short: the decoder sends its header and then sleeps for 20 seconds,
  // so 300 ms without data must end the run.
  const CompatDeadlines short_silence{.header_only = 60s, .full = 600s, .silence = 300ms, .exit = 5s};
  auto silent = full("silent-after-header", short_silence);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "兼容解码中断或长时间无响应，请检查素材");

  // A stream still flowing at the overall deadline ends either before a wait (the deadline has
  // passed) or inside the last, shortened wait; which one depends on scheduling, both name a deadline.
  const CompatDeadlines short_run{.header_only = 60s, .full = 400ms, .silence = 5s, .exit = 5s};
  const auto began = std::chrono::steady_clock::now();
  auto slow = full("endless-stream", short_run);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error() == "兼容解码超过时限，请检查素材" ||
              slow.error() == "兼容解码中断或长时间无响应，请检查素材")
      << slow.error();
  // Three seconds lies below both the 5-second silence limit and the 20 seconds the stream would
  // last, so only the 400 ms overall limit can explain an end this early.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);

  // A limit of zero has passed before the first wait, so here just one text is possible.
  const CompatDeadlines already_over{.header_only = 60s, .full = 0ms, .silence = 5s, .exit = 5s};
  auto over = full("endless-stream", already_over);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "兼容解码超过时限，请检查素材");
}

TEST_F(CompatRunTest, AProcessThatLingersAfterItsStreamIsKilled) {
  // The stream is complete and standard output closed, yet the process sleeps on. The run must
  // fail on the 300 ms exit limit even though it has all the samples.
  const CompatDeadlines short_exit{.header_only = 60s, .full = 600s, .silence = 30s, .exit = 300ms};
  const auto began = std::chrono::steady_clock::now();
  auto run = full("lingers-after-stream", short_exit);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "兼容解码组件未正常退出");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
}

// True once `pid` has gone (or is only a zombie awaiting its reaper), within a second.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    if (!std::getline(stat, fields)) return true;
    // The state letter follows the bracketed program name: in `123 (x) Z 1` the match is at the
    // closing bracket, and two places on stands `Z`.
    const auto state = fields.find(") ");
    if (state != std::string::npos && fields[state + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A decoder that leaves a sleeping helper holding its pipes: the run keeps to its limits plus a second, and,
// where the helper stayed in the decoder's group, nothing of the decoder is left.
TEST_F(CompatRunTest, AHelperHoldingThePipesNeitherOutlivesTheRunNorHoldsItPastItsLimits) {
  // The bound checked below is the full limit plus one second, 3 seconds in all, against a helper
  // that sleeps for 100.
  const CompatDeadlines limits{.header_only = 2s, .full = 2s, .silence = 1500ms, .exit = 700ms};
  const struct {
    const char* mode;
    bool succeeds;
    bool helper_ended;  // an escaped helper is beyond the run's reach; only its pipes are let go
  } cases[] = {
      {"sleeping-child", true, true},
      {"sleeping-child-then-hang", false, true},
      {"escaped-child", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string path = source(c.mode);
    const auto began = std::chrono::steady_clock::now();
    auto run = full(c.mode, limits);
    EXPECT_LT(std::chrono::steady_clock::now() - began, limits.full + 1s);
    EXPECT_EQ(run.has_value(), c.succeeds) << (run ? "" : run.error());
    if (run) {
      EXPECT_EQ(run->samples.size(), 6u);
      EXPECT_EQ(run->warning, "started a helper");
    }
    // The decoder writes the helper's id into a file named after the source, with `.helper` added.
    pid_t helper = 0;
    std::ifstream(path + ".helper") >> helper;
    // Stops the test if no id was read, because `kill` with 0 would signal the test's own process
    // group.
    ASSERT_GT(helper, 0);
    // For the escaped helper this polls the full second before it answers false; the helper is
    // then killed here, as nothing else ends it soon.
    EXPECT_EQ(process_gone(helper), c.helper_ended);
    ::kill(helper, SIGKILL);
  }
}

TEST_F(CompatRunTest, StandardErrorIsCutToHeadNoticeAndTail) {
  auto run = full("stderr-10000");
  ASSERT_TRUE(run) << run.error();
  // Builds the same 10000 letters as the decoder. Two kept parts of 2048 leave 10000 - 4096 = 5904
  // bytes for the notice.
  std::string text(10000, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(run->warning, text.substr(0, 2048) + "\n（中间 5904 字节提示已省略）\n" + text.substr(10000 - 2048));

  auto flood = full("stderr-flood");
  ASSERT_TRUE(flood) << flood.error();
  // The decoder writes 4096 times 4096 bytes, 16777216 in all; less the 4096 kept, that gives the
  // 16773120 in the notice. The spare 100 bytes leave room for the notice, which takes 45.
  EXPECT_LT(flood->warning->size(), 4096u + 100u);
  EXPECT_NE(flood->warning->find("（中间 16773120 字节提示已省略）"), std::string::npos);
}

TEST_F(CompatRunTest, AHeaderOnlyRunStopsAtTheHeaderWhateverTheExitCode) {
  const CompatDecoder decoder{&kFakeDecoder, {}};
  const auto began = std::chrono::steady_clock::now();
  // The decoder sleeps for 20 seconds after its header, so returning within 3 shows that the run
  // does not wait for it to finish.
  auto header = run_compat_decoder(decoder, source("silent-after-header"), true);
  ASSERT_TRUE(header) << header.error();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_TRUE(header->samples.empty());
  EXPECT_EQ(header->sample_rate, 48000u);
  EXPECT_EQ(header->channels, 2);

  // Without a header there is nothing to return, so the exit code counts again, even in a
  // header-only run.
  auto failed = run_compat_decoder(decoder, source("nothing-exit-2"), true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "兼容解码失败，未导入不完整音频：组件异常退出");
}

TEST_F(CompatRunTest, TheMemoryCapEndsTheRunWithItsOwnText) {
  auto run = full("over-memory-cap");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "单文件剪辑解码超过内存限制，请分段处理");
}

TEST_F(CompatRunTest, ADecoderKilledFromOutsideIsAFailedRunWithItsDigestNotAShortStream) {
  // The stream breaks off where the next block's count is due, which alone would read as `failed
  // to fill whole buffer`. The death by signal must win, with the message from standard error.
  auto run = full("killed-mid-stream");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "兼容解码失败，未导入不完整音频：allocating the next packet");
}

TEST_F(CompatRunTest, AFailureInsideTheBlockSinkStillKillsReapsAndReturns) {
  struct Throwing {
    const char* what;
    std::function<void()> raise;
    const char* text;
  } cases[] = {
      {"allocation", [] { throw std::bad_alloc(); }, "兼容解码内存不足，请分段处理"},
      {"other", [] { throw std::runtime_error("sink broke"); }, "兼容解码失败：sink broke"},
  };
  for (const Throwing& c : cases) {
    int blocks = 0;
    auto sink = [&](const CompatStreamHeader&, std::span<const double>) -> std::expected<void, std::string> {
      // Throws on the third block, in mid-stream, while the decoder is still writing. The count
      // checked below stays at 3 only if the sink is not called again after the throw.
      if (++blocks == 3) c.raise();
      return {};
    };
    const auto began = std::chrono::steady_clock::now();
    auto run = run_compat_process(CompatDecoder{&kFakeDecoder, {}}, source("endless-stream"), CompatRunKind::Full, sink);
    ASSERT_FALSE(run) << c.what;
    EXPECT_EQ(run.error(), c.text) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << c.what;
    EXPECT_EQ(blocks, 3) << c.what;
  }
  // The killed children were reaped: none is left for this process to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(CompatRunTest, RunsThatCannotStartSayWhy) {
  auto missing = run_compat_decoder(CompatDecoder{nullptr, {}}, source("good"), false);
  EXPECT_EQ(missing.error(), "兼容解码组件未安装；请使用包含解码组件的完整安装包");
  // A header-only run gives the shorter text, without the advice on installing.
  auto missing_header = run_compat_decoder(CompatDecoder{nullptr, {}}, source("good"), true);
  EXPECT_EQ(missing_header.error(), "兼容解码组件未安装");

  const fs::path absent_program = folder_ / "no-such-decoder";
  auto unstartable = run_compat_decoder(CompatDecoder{&absent_program, {}}, source("good"), false);
  EXPECT_EQ(unstartable.error(), "无法启动兼容解码组件：No such file or directory (os error 2)");

  // A missing source is reported in the system's words alone, without the prefix used for a
  // program that cannot start.
  auto absent_source = run_compat_decoder(CompatDecoder{&kFakeDecoder, {}}, (folder_ / "absent").string(), false);
  EXPECT_EQ(absent_source.error(), "No such file or directory (os error 2)");
}

TEST_F(CompatRunTest, PathsThatAreNotRegularFilesOrHoldNulAreRefused) {
  const auto fifo = folder_ / "pipe";
  // Nothing opens this pipe for writing, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const CompatDecoder decoder{&kFakeDecoder, {}};
  EXPECT_EQ(run_compat_decoder(decoder, fifo.string(), false).error(), "只能导入普通文件：该路径是文件夹、设备或管道");
  EXPECT_EQ(run_compat_decoder(decoder, folder_.string(), false).error(), "只能导入普通文件：该路径是文件夹、设备或管道");
  // The explicit length keeps the NUL in the string. Cut at that NUL, as a C string would be, the
  // path would name the good source just written and the run could succeed.
  const std::string with_nul = source("good") + std::string("\0.x", 3);
  EXPECT_EQ(run_compat_decoder(decoder, with_nul, false).error(), "路径中含有空字符（NUL），无法打开该文件");
}

}  // namespace
}  // namespace lumetra
