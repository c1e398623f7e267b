/*
 * Passes jobs from other threads to the GLib main context through one idle source that empties the
 * queue. Queueing and draining share the job list and the source pointer under one mutex, which is
 * free while a job runs, so a job may queue another. Closing leaves a scheduled drain in place; it
 * finds nothing and removes itself.
 */
#include "media_controls/main_thread_queue.hpp"

#include <glib.h>

namespace lumetra {

MainThreadQueue::MainThreadQueue() : context_(g_main_context_ref(g_main_context_default())) {}

MainThreadQueue::~MainThreadQueue() {
  close();
  std::lock_guard lock(mutex_);
  if (pending_) {
    g_source_destroy(pending_);
    g_source_unref(pending_);
  }
  g_main_context_unref(context_);
}

std::expected<void, std::string> MainThreadQueue::run(MainThreadJob job) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return std::unexpected(std::string("the event loop has ended and takes no more work"));
  }
  if (g_main_context_is_owner(context_)) {
    job();
    return {};
  }
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // One source serves all waiting jobs, so a second is not attached while one is scheduled.
  if (!pending_) {
    pending_ = g_idle_source_new();
    g_source_set_priority(pending_, G_PRIORITY_DEFAULT);
    g_source_set_callback(pending_, &MainThreadQueue::drain, this, nullptr);
    g_source_attach(pending_, context_);
  }
  return {};
}

void MainThreadQueue::close() {
  std::deque<MainThreadJob> dropped;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    dropped.swap(jobs_);
  }
  // Destroyed outside the lock: a job's destruction answers its waiting caller.
}

int MainThreadQueue::drain(void* data) {
  auto* self = static_cast<MainThreadQueue*>(data);
  for (;;) {
    MainThreadJob job;
    {
      std::lock_guard lock(self->mutex_);
      if (self->jobs_.empty()) {
        // Cleared under the lock that saw the queue empty, so the next job schedules a new drain.
        g_source_unref(self->pending_);
        self->pending_ = nullptr;
        return G_SOURCE_REMOVE;
      }
      job = std::move(self->jobs_.front());
      self->jobs_.pop_front();
    }
    job();
  }
}

MainThreadQueue& main_thread_jobs() {
  static MainThreadQueue& queue = *new MainThreadQueue;
  return queue;
}

}  // namespace lumetra
