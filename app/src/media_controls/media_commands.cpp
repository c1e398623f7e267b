/*
 * Carries two page commands to the main thread and waits for their outcome. Each reads its
 * arguments, packs them with a promise into a job, queues the job and blocks on the future, then
 * turns the result into the reply text. Bad arguments and a refused queueing return before any
 * waiting.
 */
#include "media_controls/media_commands.hpp"

#include "media_controls/media_jobs.hpp"

namespace lumetra {
namespace {

constexpr const char* closed_channel_text = "receiving on a closed channel";

// Destroying a promise that was not set makes get() throw a broken-promise error, which becomes an
// ordinary error text here.
template <class T>
std::expected<T, std::string> wait_reply(std::future<std::expected<T, std::string>> reply) {
  try {
    return reply.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string(closed_channel_text));
  }
}

}  // namespace

std::expected<void, std::string> wait_media_state_reply(std::future<std::expected<void, std::string>> reply) {
  return wait_reply(std::move(reply));
}

std::expected<MediaControlsStatus, std::string> wait_media_controls_reply(
    std::future<std::expected<MediaControlsStatus, std::string>> reply) {
  return wait_reply(std::move(reply));
}

CommandReply configure_media_controls(AppState& state, const MediaShell& shell, const JsonObject& args) {
  auto enabled = read_configure_media_controls_arguments(args);
  if (!enabled) return std::unexpected(enabled.error());
  MediaControlsJob job{MediaApp{&state, shell}, {}, *enabled};
  // The future is taken before the job moves into the lambda, as the promise goes with it.
  auto reply = job.reply.get_future();
  auto queued = shell.run_on_main_thread([job = std::move(job)]() mutable { set_media_controls_enabled(std::move(job)); });
  if (!queued) return std::unexpected(queued.error());
  auto status = wait_media_controls_reply(std::move(reply));
  if (!status) return std::unexpected(status.error());
  return media_controls_status_json(*status);
}

CommandReply update_media_state(AppState& state, const MediaShell& shell, const JsonObject& args) {
  auto media = read_update_media_state_arguments(args);
  if (!media) return std::unexpected(media.error());
  if (!is_valid_media_state(*media)) return std::unexpected(std::string("媒体状态无效"));
  MediaStateJob job{MediaApp{&state, shell}, {}, std::move(*media)};
  auto reply = job.reply.get_future();
  // The lambda is mutable so that the job, which can't be copied, can be moved on.
  auto queued = shell.run_on_main_thread([job = std::move(job)]() mutable { apply_media_state(std::move(job)); });
  if (!queued) return std::unexpected(queued.error());
  auto shown = wait_media_state_reply(std::move(reply));
  if (!shown) return std::unexpected(shown.error());
  return std::string("null");
}

}  // namespace lumetra
