#pragma once

#include "main/blocking_pool.hpp"

namespace lumetra {

/// The application's state manager: the long-lived objects the commands share, and the pool their blocking
/// bodies run on. Lives for the whole process.
struct AppState {
  BlockingPool pool;
};

}  // namespace lumetra
