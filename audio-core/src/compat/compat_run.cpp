#include "compat/compat_run.hpp"

#include <csignal>
#include <exception>
#include <memory>
#include <new>
#include <thread>

#include "compat/compat_decoder_path.hpp"
#include "compat/compat_stderr.hpp"
#include "process/regular_file.hpp"
#include "process/child_process.hpp"
#include "process/path_text.hpp"
#include "process/read_or_cancel.hpp"
#include "process/small_thread.hpp"

namespace lumetra {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kThreadStack = 2 * 1024 * 1024;
constexpr std::uint64_t kMaxKeptSamples = 67'108'864;
constexpr auto kExitPoll = std::chrono::milliseconds(10);
constexpr auto kOwnExitGrace = std::chrono::milliseconds(100);
// How often a wait for the stream looks whether the decoder ended and left helpers holding its pipes.
constexpr auto kStrayWatch = std::chrono::milliseconds(100);

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The decoder's process group as the run sees it. The group is ended only while the decoder is still
// unreaped, so its id and group cannot have passed to another process.
struct DecoderGroup {
  pid_t pid = -1;
  bool killed_running = false;  // our kill reached the decoder while it still ran
  bool ended = false;
  ReadCancel* stdout_cancel = nullptr;

  // Ends the decoder and everything it started in its group.
  void end() {
    if (auto over = child_has_ended(pid); over && !*over && kill_child(pid)) killed_running = true;
    kill_child_group(pid);
    ended = true;
  }

  // Once the decoder has ended by itself, what it left running in its group (holding the pipes open) goes, and
  // the stream ends with what the decoder wrote: a helper outside the group may still hold the pipe.
  void end_strays() {
    if (ended) return;
    if (auto over = child_has_ended(pid); over && *over) {
      kill_child_group(pid);
      ended = true;
      if (stdout_cancel) stdout_cancel->cancel();
    }
  }
};

struct ReceivePhase {
  std::shared_ptr<BoundedChannel<CompatMessage>> channel;
  Clock::time_point started;
  std::chrono::milliseconds deadline;
  std::chrono::milliseconds silence;
  DecoderGroup* group;
};

std::expected<CompatMessage, std::string> next_message(const ReceivePhase& phase) {
  const auto elapsed = Clock::now() - phase.started;
  if (elapsed > phase.deadline) return std::unexpected(std::string("兼容解码超过时限，请检查素材"));
  const auto until = Clock::now() + std::min<Clock::duration>(phase.deadline - elapsed, phase.silence);
  for (;;) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) break;
    if (auto message = phase.channel->receive_for(std::min<Clock::duration>(left, kStrayWatch))) {
      return std::move(*message);
    }
    if (phase.channel->sender_closed()) break;
    phase.group->end_strays();
  }
  return std::unexpected(std::string("兼容解码中断或长时间无响应，请检查素材"));
}

std::expected<CompatStreamHeader, std::string> receive_header_only(const ReceivePhase& phase) {
  auto message = next_message(phase);
  if (!message) return std::unexpected(message.error());
  return std::visit(Overloaded{
                        [](CompatStreamHeader& h) -> std::expected<CompatStreamHeader, std::string> { return h; },
                        [](CompatStreamError& e) -> std::expected<CompatStreamHeader, std::string> {
                          return std::unexpected(e.text);
                        },
                        [](auto&) -> std::expected<CompatStreamHeader, std::string> {
                          return std::unexpected(std::string("兼容解码缺少格式头"));
                        },
                    },
                    *message);
}

std::expected<CompatStreamHeader, std::string> receive_full(const ReceivePhase& phase, const CompatBlockSink& on_block) {
  std::optional<CompatStreamHeader> header;
  std::uint64_t received = 0;
  for (;;) {
    auto message = next_message(phase);
    if (!message) return std::unexpected(message.error());
    if (auto* error = std::get_if<CompatStreamError>(&*message)) return std::unexpected(error->text);
    if (auto* h = std::get_if<CompatStreamHeader>(&*message)) {
      if (header) return std::unexpected(std::string("兼容解码重复格式头"));
      header = *h;
      continue;
    }
    if (!header) return std::unexpected(std::string("兼容解码缺少格式头"));
    if (auto* block = std::get_if<CompatSamples>(&*message)) {
      const std::uint64_t n = block->values.size();
      if (n > UINT64_MAX - received) return std::unexpected(std::string("采样长度溢出"));
      received += n;
      if (auto taken = on_block(*header, block->values); !taken) return std::unexpected(taken.error());
      continue;
    }
    const std::uint64_t total = std::get<CompatEnd>(*message).total_frames;
    if (total == 0) return std::unexpected(std::string("兼容解码采样数不完整"));
    if (total > UINT64_MAX / header->channels) return std::unexpected(std::string("采样长度溢出"));
    if (total * header->channels != received) return std::unexpected(std::string("兼容解码采样数不完整"));
    return *header;
  }
}

// Polls for the exit; past the limit the process is killed and the wait fails. Either way the decoder's group
// is ended before the decoder is reaped.
std::expected<ChildExit, std::string> exit_wait(DecoderGroup& group, std::chrono::milliseconds limit) {
  const auto began = Clock::now();
  for (;;) {
    auto over = child_has_ended(group.pid);
    if (!over) {
      group.end();
      (void)wait_child_exit(group.pid);
      return std::unexpected(over.error());
    }
    if (*over) break;
    if (Clock::now() - began >= limit) {
      group.end();
      (void)wait_child_exit(group.pid);
      return std::unexpected(std::string("兼容解码组件未正常退出"));
    }
    std::this_thread::sleep_for(kExitPoll);
  }
  kill_child_group(group.pid);
  return wait_child_exit(group.pid);
}

// Whatever fails in the code that takes the blocks (an allocation while collecting samples, say) ends the
// run like a stream fault, so the caller still kills and reaps the child and closes the channel.
std::expected<CompatStreamHeader, std::string> receive_guarded(const ReceivePhase& phase, bool full,
                                                               const CompatBlockSink& on_block) {
  try {
    return full ? receive_full(phase, on_block) : receive_header_only(phase);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("兼容解码内存不足，请分段处理"));
  } catch (const std::exception& failure) {
    return std::unexpected("兼容解码失败：" + std::string(failure.what()));
  } catch (...) {
    return std::unexpected(std::string("兼容解码失败"));
  }
}

// True when the child ends by itself within `grace`; it is not reaped.
bool ended_within(pid_t pid, std::chrono::milliseconds grace) {
  const auto began = Clock::now();
  for (;;) {
    auto over = child_has_ended(pid);
    if (!over || *over) return over.value_or(false);
    if (Clock::now() - began >= grace) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string failed_run_text(const std::string& digest) {
  return "兼容解码失败，未导入不完整音频：" + (digest.empty() ? std::string("组件异常退出") : digest);
}

SourceSampleFormat format_of(const CompatStreamHeader& header) {
  switch (header.source_format) {
    case 1:
      return {SourceSampleFormat::Kind::Integer, static_cast<std::uint8_t>(std::min<std::uint32_t>(header.bits_per_sample, 32))};
    case 2: return {SourceSampleFormat::Kind::Float32, 0};
    default: return {SourceSampleFormat::Kind::Float64, 0};
  }
}

}  // namespace

std::expected<CompatRunResult, std::string> run_compat_process(const CompatDecoder& decoder,
                                                              std::string_view source_path, CompatRunKind kind,
                                                              const CompatBlockSink& on_block) {
  const bool full = kind == CompatRunKind::Full;
  if (!decoder.program) {
    return std::unexpected(std::string(full ? "兼容解码组件未安装；请使用包含解码组件的完整安装包" : "兼容解码组件未安装"));
  }
  if (path_has_nul(source_path)) return std::unexpected(nul_in_path_text());
  auto canonical = canonical_file_path(source_path);
  if (!canonical) return std::unexpected(canonical.error());
  // The decoder would open a FIFO or device for reading and hang there.
  if (!is_regular_file_path(*canonical)) return std::unexpected(not_regular_file_text());

  std::vector<std::string> environment;
  if (decoder.keep_channels) environment.push_back(std::string(kKeepChannelsVariable) + "=1");
  auto child = spawn_with_pipes(*decoder.program, {*canonical}, environment);
  if (!child) return std::unexpected("无法启动兼容解码组件：" + child.error());
  DecoderGroup group{.pid = child->pid};
  auto stop_unstarted = [&](const std::string& why) -> std::expected<CompatRunResult, std::string> {
    group.end();
    (void)wait_child_exit(group.pid);
    return std::unexpected("无法启动兼容解码读取线程：" + why);
  };
  // The pipe reads stop waiting on these, so a helper of the decoder that escaped its group and holds a pipe
  // open cannot keep the run past its limits.
  auto stdout_cancel = ReadCancel::make();
  if (!stdout_cancel) return stop_unstarted(stdout_cancel.error());
  auto stderr_cancel = ReadCancel::make();
  if (!stderr_cancel) return stop_unstarted(stderr_cancel.error());
  group.stdout_cancel = &*stdout_cancel;

  auto channel = std::make_shared<BoundedChannel<CompatMessage>>(kCompatChannelCapacity);
  auto reader = SmallThread::start(
      [pipe = child->stdout_pipe.get(), channel, cancel = stdout_cancel->fd()] {
        read_compat_stream(pipe, ChannelSender<CompatMessage>(channel), cancel);
      },
      kThreadStack);
  if (!reader) return stop_unstarted(reader.error());
  std::string digest;
  bool stderr_failed = false;
  auto collector = SmallThread::start(
      [pipe = std::make_shared<UniqueFd>(std::move(child->stderr_pipe)), &digest, &stderr_failed,
       cancel = stderr_cancel->fd()]() mutable {
        try {
          digest = collect_compat_stderr(std::move(*pipe), cancel);
        } catch (...) {
          stderr_failed = true;
        }
      },
      kThreadStack);
  if (!collector) {
    group.end();
    channel->close_receiver();
    stdout_cancel->cancel();
    reader->join();
    (void)wait_child_exit(group.pid);
    return std::unexpected("无法启动兼容解码读取线程：" + collector.error());
  }

  const ReceivePhase phase{channel, Clock::now(), full ? decoder.deadlines.full : decoder.deadlines.header_only,
                           decoder.deadlines.silence, &group};
  std::expected<CompatStreamHeader, std::string> received = receive_guarded(phase, full, on_block);

  // A stream that broke off may mean the decoder was killed from outside: it gets a moment to be seen as
  // exited by itself, so its own end is judged and not mistaken for one our kill caused.
  const bool ended_by_itself = !received && ended_within(group.pid, kOwnExitGrace);
  if (!ended_by_itself && (!received || !full)) group.end();
  // Closing the receiver frees a reader blocked on a send; the cancel one blocked on the pipe.
  channel->close_receiver();
  stdout_cancel->cancel();
  reader->join();
  const std::expected<ChildExit, std::string> exit = exit_wait(group, decoder.deadlines.exit);
  // The group is gone, so what it wrote to the standard error is all in the pipe.
  stderr_cancel->cancel();
  collector->join();

  if (stderr_failed) return std::unexpected(std::string("无法读取解码提示"));
  if (!exit) return std::unexpected(exit.error());
  const ChildExit& ended = *exit;
  const bool nonzero = ended.signalled || ended.code != 0;
  // An end that our own kill caused says nothing about the decoder; the reason we killed it does.
  const bool ended_by_our_kill = group.killed_running && ended.signalled && ended.signal == SIGKILL;
  if (nonzero && !ended_by_our_kill && (full || !received)) return std::unexpected(failed_run_text(digest));
  if (!received) return std::unexpected(received.error());
  CompatRunResult result{.header = *received, .warning = std::nullopt};
  if (full && !digest.empty()) result.warning = digest;
  return result;
}

std::expected<EditBuffer, std::string> run_compat_decoder(const CompatDecoder& decoder, std::string_view source_path,
                                                          bool header_only) {
  std::vector<double> samples;
  auto keep = [&](const CompatStreamHeader&, std::span<const double> block) -> std::expected<void, std::string> {
    if (samples.size() + block.size() > kMaxKeptSamples) {
      return std::unexpected(std::string("单文件剪辑解码超过内存限制，请分段处理"));
    }
    samples.insert(samples.end(), block.begin(), block.end());
    return {};
  };
  auto run = run_compat_process(decoder, source_path, header_only ? CompatRunKind::HeaderOnly : CompatRunKind::Full, keep);
  if (!run) return std::unexpected(run.error());
  EditBuffer buffer;
  buffer.samples = std::move(samples);
  buffer.warning = std::move(run->warning);
  buffer.sample_rate = run->header.sample_rate;
  buffer.source_format = format_of(run->header);
  buffer.channels = static_cast<std::uint16_t>(run->header.channels);
  return buffer;
}

std::expected<EditBuffer, std::string> run_compat_decoder(std::string_view source_path, bool header_only) {
  return run_compat_decoder(CompatDecoder{.program = compat_decoder_path().get(), .deadlines = {}}, source_path,
                            header_only);
}

}  // namespace lumetra
