#pragma once

#include <memory>
#include <string>

#include "mpris/mpris_player.hpp"
#include "sync/poisonable_mutex.hpp"

namespace lumetra {

/// The system media controls bound to the window "main", and what they were last told. One per run.
struct MediaBridge {
  std::unique_ptr<MprisPlayer> controls;  ///< absent: not connected
  std::string title;                      ///< the title last sent as metadata to the present controls
};

/// The bridge behind its one lock; only main-thread jobs and the exit callback take it.
using SharedMediaBridge = PoisonableMutex<MediaBridge>;

}  // namespace lumetra
