/*
 * Runs a function on a pthread with a chosen stack size and joins it at the latest when its owner
 * is destroyed or assigned over.
 */
#include "process/small_thread.hpp"

#include <pthread.h>

#include "files/os_error.hpp"

namespace lumetra {

// Lives on the heap so that the body's address, which the thread holds, stays the same when the
// SmallThread is moved.
struct SmallThread::State {
  std::function<void()> body;
  pthread_t thread{};
  bool joinable = false;
};

namespace {

void* run_body(void* raw) {
  auto* state = static_cast<std::function<void()>*>(raw);
  (*state)();
  return nullptr;
}

}  // namespace

std::expected<SmallThread, std::string> SmallThread::start(std::function<void()> body, std::size_t stack_bytes) {
  auto state = std::make_unique<State>();
  state->body = std::move(body);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  const int rc = pthread_create(&state->thread, &attributes, run_body, &state->body);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  state->joinable = true;
  return SmallThread(std::move(state));
}

SmallThread::SmallThread(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

SmallThread& SmallThread::operator=(SmallThread&& other) noexcept {
  if (this != &other) {
    // The old thread reads its body from the old state, so it must finish before that state is
    // freed.
    join();
    state_ = std::move(other.state_);
  }
  return *this;
}

SmallThread::~SmallThread() { join(); }

void SmallThread::join() noexcept {
  // A moved-from object has no state, and a second join finds joinable false; both return at once.
  if (!state_ || !state_->joinable) return;
  pthread_join(state_->thread, nullptr);
  state_->joinable = false;
}

}  // namespace lumetra
