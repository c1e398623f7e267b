/*
 * Answers the page's update commands with JSON text or an error text. Checking, downloading and
 * preferences are passed on to the updater, while installing is put together here. An install
 * claims the updater, checks the package and manifest again, and then holds the engine lock while
 * it tests the show protection and prepares the hand-off. Two flags guard this: busy keeps other
 * update operations out, and updateHandoff marks the engine's side as armed until the program
 * exits.
 */
#include "updater/update_commands.hpp"

#include <future>

#include "download/package_download.hpp"
#include "endpoint/manifest_fetch.hpp"
#include "files/app_folders.hpp"
#include "main/backend.hpp"
#include "main/command_arguments.hpp"
#include "main/program_build.hpp"
#include "main/show_file.hpp"
#include "process/detached_process.hpp"
#include "shell/event_hub.hpp"
#include "shell/main_window.hpp"
#include "updater/engine_activity.hpp"
#include "updater/install_handoff.hpp"
#include "updater/update_check.hpp"
#include "updater/update_download.hpp"
#include "updater/update_health.hpp"
#include "updater/update_preferences_command.hpp"
#include "updater/updater_log.hpp"

namespace lumetra {
namespace {

void send_update_event(const std::string& status_json) { emit_event_from_any_thread("vqk-update", status_json); }

CommandReply status_reply(const std::expected<UpdateStatus, std::string>& status) {
  if (!status) return std::unexpected(status.error());
  return update_status_json(*status);
}

// Clears the busy flag however the install ends.
struct BusyGuard {
  // Create this only after the same call has set busy, since its destructor would otherwise clear
  // a flag that belongs to another operation. It takes the state lock when it ends, so that lock
  // must be free by then. Copying is disabled because a copy would clear the flag early.
  explicit BusyGuard(Updater& owner) : updater(owner) {}
  BusyGuard(const BusyGuard&) = delete;
  Updater& updater;
  ~BusyGuard() {
    if (auto locked = updater.state.lock()) (*locked)->busy = false;
  }
};

// The package and the published manifest once more, right before the hand-off.
std::expected<Manifest, std::string> recheck_before_install(const UpdaterConfig& config, const Artifact& artifact,
                                                            const std::filesystem::path& package,
                                                            const Manifest& release) {
  // The local file is checked first, so a damaged package fails without a network request.
  if (auto verified = verify_downloaded_file(config.publicKey, artifact, package); !verified)
    return std::unexpected(verified.error());
  return fetch_signed_manifest(config, release.channel, release.sequence);
}

std::expected<Manifest, std::string> recheck_on_pool(AppState& state, const UpdaterConfig& config,
                                                     const Artifact& artifact, const std::filesystem::path& package,
                                                     const Manifest& release) {
  // A std::promise can only be moved, so the task holds it through a shared pointer and stays
  // copyable. The other values are captured by copy, so the task does not depend on the caller's
  // objects.
  auto promise = std::make_shared<std::promise<std::expected<Manifest, std::string>>>();
  auto future = promise->get_future();
  state.pool.spawn([promise, config, artifact, package, release] {
    try {
      promise->set_value(recheck_before_install(config, artifact, package, release));
    } catch (const std::exception& failure) {
      // An exception becomes an ordinary error text, so get() below returns a result instead of
      // throwing.
      promise->set_value(std::unexpected(std::string("re-check failed: ") + failure.what()));
    }
  });
  // Blocks the caller until the task is done. Calling this from a pool thread could occupy the
  // worker that the task is waiting for.
  return future.get();
}

}  // namespace

CommandReply update_check_command(AppState& state, const JsonObject&) {
  auto updater = updater_of(state, "update_check");
  if (!updater) return std::unexpected(updater.error());
  return status_reply(run_update_check(**updater, send_update_event));
}

CommandReply update_download_command(AppState& state, const JsonObject&) {
  auto updater = updater_of(state, "update_download");
  if (!updater) return std::unexpected(updater.error());
  return status_reply(run_update_download(**updater, send_update_event));
}

CommandReply update_preferences_command(AppState& state, const JsonObject& args) {
  // Arguments are read before the updater is looked up, so a malformed call changes nothing.
  auto read = read_update_preferences_arguments(args);
  if (!read) return std::unexpected(read.error());
  auto updater = updater_of(state, "update_preferences");
  if (!updater) return std::unexpected(updater.error());
  return status_reply(change_update_preferences(**updater, read->channel, read->automatic, read->defer));
}

// The order matters: cheap checks of the arguments come first, then the claim on the updater, then
// the slow checks without a lock, and the engine lock only for the final step.
CommandReply update_install_command(AppState& state, const JsonObject& args) {
  auto read = read_update_install_arguments(args);
  if (!read) return std::unexpected(read.error());
  if (!read->confirmed) return std::unexpected("安装需要用户明确确认");
  if (auto valid = validate_show_text(read->snapshot); !valid) return std::unexpected(valid.error());
  auto updater = updater_of(state, "update_install");
  if (!updater) return std::unexpected(updater.error());

  Manifest release;
  std::filesystem::path package;
  {
    // Testing and setting busy under one lock means that two calls cannot both get through. The
    // release and package path are copied so the lock can be dropped before the network is used.
    auto locked = (*updater)->state.lock();
    if (!locked) return std::unexpected(locked.error());
    if ((*locked)->busy) return std::unexpected("更新操作正在进行");
    if (!(*locked)->status.release) return std::unexpected("请先检查更新");
    if (!(*locked)->verifiedPackage) return std::unexpected("请先下载并校验更新包");
    release = *(*locked)->status.release;
    package = *(*locked)->verifiedPackage;
    (*locked)->busy = true;
  }
  // From here on every return clears busy, including the successful one.
  BusyGuard busy{**updater};

  // Points into the local copy of the release, which has to outlive it.
  const Artifact* artifact = find_platform_artifact(release.platforms);
  if (!artifact) return std::unexpected("没有更新包");
  auto fetched = recheck_on_pool(state, (*updater)->config, *artifact, package, release);
  if (!fetched) return std::unexpected(fetched.error());
  // The user confirmed one particular release. If 1.4.0 was confirmed and 1.4.1 has been published
  // since, the install stops and a new check is needed.
  if (!(*fetched == release)) return std::unexpected("发布清单已变化，请重新检查更新");

  auto backend = backend_of(state, "update_install");
  if (!backend) return std::unexpected(backend.error());
  {
    // The lock is held from the protection check until the hand-off is prepared, so code that
    // needs the same lock cannot change the engine in between.
    auto engine = (*backend)->engine.lock();
    if (!engine) return std::unexpected(engine.error());
    if (auto allowed = check_engine_show_protection(**engine, (*backend)->updateHandoff.load()); !allowed)
      return std::unexpected(allowed.error());
    (*backend)->updateHandoff.store(true);
    auto places = program_handoff_places();
    // A failed folder lookup is turned into the same result type, so both kinds of failure reach
    // the one place that clears the flag.
    auto prepared = places ? prepare_install_handoff(**updater, *places, release, package, read->snapshot)
                           : std::expected<void, std::string>(std::unexpected(places.error()));
    // Without this reset the protection would refuse each later attempt as already armed. After a
    // success the flag stays set while the program shuts down.
    if (!prepared) {
      (*backend)->updateHandoff.store(false);
      return std::unexpected(prepared.error());
    }
  }
  // Reached only once the script has been started, and after the engine lock is released.
  append_updater_log((*updater)->updatesFolder, "user_confirmed_handoff");
  request_app_exit(0);
  // The reply is JSON text, so a command without a result answers with the word null.
  return std::string("null");
}

CommandReply update_health_command(AppState& state, const JsonObject&) {
  auto backend = backend_of(state, "update_health");
  if (!backend) return std::unexpected(backend.error());
  std::vector<std::string> arguments = process_arguments();
  // The folder lookup is passed on unopened, so its failure is left to the called function. A
  // startup warning also prevents the acknowledgement.
  auto acknowledged = acknowledge_update_health((*backend)->startupWarning, arguments, roaming_data_folder(),
                                                program_version());
  if (!acknowledged) return std::unexpected(acknowledged.error());
  return std::string("null");
}

}  // namespace lumetra
