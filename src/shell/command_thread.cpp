/*
 * Runs posted jobs on one pthread with a chosen stack size, fed through a mutex-guarded queue and
 * a condition variable. post adds a job and wakes the thread, run takes one job at a time and runs
 * it outside the lock, and stop ends the loop and joins.
 */
#include "shell/command_thread.h"

#include <cstring>

#include "shell/run_or_abort.h"

namespace veltrin {

Result<std::unique_ptr<CommandThread>> CommandThread::start(std::size_t stack_size) {
  std::unique_ptr<CommandThread> thread(new CommandThread());
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  // The object exists before the thread, since the thread runs on its pointer. A refused stack
  // size skips the create call.
  if (rc == 0) rc = pthread_create(&thread->thread_, &attr, &CommandThread::body, thread.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    thread->joined_ = true;  // there is nothing to join
    return fail(std::strerror(rc));
  }
  return thread;
}

CommandThread::~CommandThread() { stop(); }

bool CommandThread::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void CommandThread::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (joined_) return;
    joined_ = true;
    // Waiting jobs are moved out here and destroyed after the join, outside the lock.
    dropped.swap(jobs_);
  }
  wake_.notify_one();
  pthread_join(thread_, nullptr);
}

void* CommandThread::body(void* self) noexcept {
  static_cast<CommandThread*>(self)->run();
  return nullptr;
}

void CommandThread::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping wins over queued work, so jobs still waiting are never run.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    run_or_abort("a command", job);
  }
}

}  // namespace veltrin
