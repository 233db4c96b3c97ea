#pragma once
// The thread that runs the page's commands, so that the window goes on drawing and
// answering input while one runs. Commands run one at a time, in the order they were
// posted, so the database sees them in the order the page sent them.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <pthread.h>

#include "base/result.h"

namespace veltrin {

class CommandThread {
 public:
  using Job = std::function<void()>;

  // Starts the thread with the given stack size; the error is the system's text.
  static Result<std::unique_ptr<CommandThread>> start(std::size_t stack_size);

  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;
  ~CommandThread();  // stops first

  // Queues the job behind every job posted before it. Once stopping has begun the job is
  // not taken (false). A job must not throw: an exception escaping one ends the program.
  bool post(Job job);

  // Takes no more jobs, drops those still waiting, lets the running one finish and joins
  // the thread. Returns once no job can run any more; calling it again does nothing.
  void stop();

 private:
  CommandThread() = default;
  static void* body(void* self) noexcept;
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  bool joined_ = false;
  pthread_t thread_{};
};

}  // namespace veltrin
