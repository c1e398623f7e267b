/*
 * Turns the state's registered objects into plain pointers for the command bodies, or into an
 * error text naming the field and the calling command while that object is absent. The pointer is
 * borrowed: `AppState` keeps its own reference, and callers must not delete it.
 */
#include "main/app_state.hpp"

namespace lumetra {

std::expected<Backend*, std::string> backend_of(AppState& state, std::string_view command) {
  if (!state.backend)
    return std::unexpected("state not managed for field `backend` on command `" + std::string(command) + "`");
  return state.backend.get();
}

std::expected<Updater*, std::string> updater_of(AppState& state, std::string_view command) {
  if (!state.updater)
    return std::unexpected("state not managed for field `updater` on command `" + std::string(command) + "`");
  return state.updater.get();
}

std::expected<SharedMediaBridge*, std::string> media_bridge_of(AppState& state, std::string_view command) {
  if (!state.media)
    return std::unexpected("state not managed for field `media` on command `" + std::string(command) + "`");
  return state.media.get();
}

}  // namespace lumetra
