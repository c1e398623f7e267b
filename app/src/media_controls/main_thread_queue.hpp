#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace lumetra {

/// A job for the main thread; it owns what it captures and runs at most once.
using MainThreadJob = std::move_only_function<void()>;

/// Runs jobs on the thread that runs the window's event loop (the default main context), one at a time in the
/// order they were queued. Once closed (the loop has ended) it refuses new jobs and destroys queued ones unrun.
class MainThreadQueue {
 public:
  MainThreadQueue();
  ~MainThreadQueue();
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  /// Queues `job`; from the main thread itself it runs at once. Fails once the queue is closed. Any thread.
  std::expected<void, std::string> run(MainThreadJob job);
  /// Refuses further jobs and destroys the queued ones without running them. Any thread.
  void close();

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<MainThreadJob> jobs_;
  GMainContext* context_;
  GSource* pending_ = nullptr;  ///< the scheduled drain, while one is scheduled
  bool open_ = true;
};

/// The program's queue on the window's event loop; lives until the process ends.
MainThreadQueue& main_thread_jobs();

}  // namespace lumetra
