#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "main/blocking_pool.hpp"
#include "main/saves_in_flight.hpp"
#include "media_controls/media_bridge.hpp"

namespace lumetra {

struct Backend;
struct Updater;

/// The application's state manager: the long-lived objects the commands share, registered once by the
/// setup hook, and the pools blocking bodies run on. Lives for the whole process.
struct AppState {
  std::shared_ptr<SharedMediaBridge> media;  ///< absent until `setup_app` registers it
  std::shared_ptr<Updater> updater;  ///< absent until `setup_app` registers it
  std::shared_ptr<Backend> backend;  ///< absent until `setup_app` registers it
  BlockingPool pool;           ///< task bodies: saves, output opens, updates, device lists
  BlockingPool decoding_pool;  ///< imports, extractions, exports and folder expansions
  SavesInFlight saves;         ///< show and settings saves still running, waited for at the exit
};

/// The registered `Backend`, or the shell's state error naming the command.
std::expected<Backend*, std::string> backend_of(AppState& state, std::string_view command);

/// The registered `Updater`, or the shell's state error naming the command.
std::expected<Updater*, std::string> updater_of(AppState& state, std::string_view command);

/// The registered `MediaBridge`, or the shell's state error naming the command.
std::expected<SharedMediaBridge*, std::string> media_bridge_of(AppState& state, std::string_view command);

}  // namespace lumetra
