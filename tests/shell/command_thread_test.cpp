// The command thread and the way answers come back to the main loop.
#include <gtest/gtest.h>

#include <glib.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/command_thread.h"
#include "shell/dialog.h"
#include "shell/gtk/main_thread.h"

namespace veltrin {
namespace {

// The stack size in bytes given to the command thread: 8 * 1024 * 1024 = 8388608.
constexpr std::size_t kStack = 8 * 1024 * 1024;

std::unique_ptr<CommandThread> started() {
  auto thread = CommandThread::start(kStack);
  EXPECT_TRUE(thread.ok()) << thread.error();
  return std::move(*thread);
}

// fetch_add returns the earlier count, so a non-zero value means another job was still inside. A
// yield on every 50th job widens the window in which any overlap could show. All recorded thread
// ids must match one another and differ from the test's own thread.
TEST(CommandThread, RunsJobsOneAtATimeInPostedOrderOffTheCallersThread) {
  auto worker = started();
  std::vector<int> order;  // touched by the jobs alone, one at a time
  std::atomic<int> running{0};
  bool overlapped = false;
  std::vector<std::thread::id> threads;
  constexpr int kJobs = 200;
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(worker->post([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      if (i % 50 == 0) std::this_thread::yield();
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      running.fetch_sub(1);
    }));
  }
  // Jobs run in posted order, so once this last job fulfils the promise, all 200 earlier jobs have
  // finished. The promise also orders their writes before the reads below.
  std::promise<void> drained;
  ASSERT_TRUE(worker->post([&] { drained.set_value(); }));
  drained.get_future().wait();

  ASSERT_EQ(order.size(), static_cast<std::size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(overlapped);
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(CommandThread, StoppingLetsTheRunningJobFinishAndDropsTheRest) {
  auto worker = started();
  std::mutex mutex;
  std::vector<std::string> ran;
  const auto record = [&](std::string what) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(what));
  };
  std::promise<void> running;
  std::promise<void> release;
  std::atomic<bool> finished{false};
  // This job announces that it is running, then blocks until release is set. Meanwhile the second
  // job waits in the queue.
  ASSERT_TRUE(worker->post([&] {
    running.set_value();
    release.get_future().wait();
    record("running");
    finished = true;
  }));
  ASSERT_TRUE(worker->post([&] { record("queued"); }));
  running.get_future().wait();

  bool finished_when_stopped = false;
  // stop runs on its own thread because it must block until the held job ends. finished is read
  // right after stop returns, to show that it waited.
  std::thread stopper([&] {
    worker->stop();
    finished_when_stopped = finished;
  });
  // Once stopping has begun, nothing more is taken; jobs accepted before then are dropped.
  while (worker->post([&] { record("late"); })) std::this_thread::yield();
  release.set_value();
  stopper.join();

  EXPECT_TRUE(finished_when_stopped) << "stop returned while a job still ran";
  EXPECT_EQ(ran, std::vector<std::string>{"running"});
  EXPECT_FALSE(worker->post([&] { record("after"); }));
  // A second stop returns at once and changes nothing.
  worker->stop();  // again: nothing to do
  EXPECT_EQ(ran, std::vector<std::string>{"running"});
}

// With no job running, stop returns without waiting, and posting is refused afterwards.
TEST(CommandThread, AnIdleThreadStopsAtOnce) {
  auto worker = started();
  worker->stop();
  EXPECT_FALSE(worker->post([] {}));
}

// The test's thread plays the main thread: it owns the default context and runs its loop.
TEST(RunOnMain, AnswersFromTheCommandThreadArriveOnTheMainLoopInOrder) {
  // A null context means the loop runs the default context that run_on_main posts to.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto worker = started();
  const auto main_id = std::this_thread::get_id();
  std::vector<int> answers;
  bool on_main = true;
  constexpr int kAnswers = 50;
  for (int i = 0; i < kAnswers; ++i) {
    ASSERT_TRUE(worker->post([&, i] {
      // Each job hands its answer back through run_on_main. on_main stays true only if every
      // callback ran on the test's thread, and the last answer quits the loop.
      run_on_main([&, i] {
        on_main = on_main && std::this_thread::get_id() == main_id;
        answers.push_back(i);
        if (i == kAnswers - 1) g_main_loop_quit(loop);
      });
    }));
  }
  g_main_loop_run(loop);
  // All 50 jobs have run by now, since their answers arrived, so stop has nothing left to wait
  // for.
  worker->stop();
  g_main_loop_unref(loop);

  EXPECT_TRUE(on_main);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kAnswers));
  for (int i = 0; i < kAnswers; ++i) EXPECT_EQ(answers[static_cast<std::size_t>(i)], i);
}

TEST(RunOnMain, NeverRunsOnThePostingThreadEvenWhenTheLoopIsIdle) {
  // No loop runs, so the poster could take the default context for itself; it must not.
  bool ran = false;
  run_on_main([&] { ran = true; });
  EXPECT_FALSE(ran);
  // Each non-blocking iteration dispatches pending sources on this thread until none are left. The
  // callback queued above runs here, and not inside run_on_main.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_TRUE(ran);
}

TEST(PickerStartFolder, TheFolderPickedLastElseHome) {
  // The process id keeps the base folder unique per run. "gone" is never created.
  const auto base = std::filesystem::temp_directory_path() /
                    ("veltrin-picker-" + std::to_string(static_cast<long long>(::getpid())));
  std::filesystem::create_directories(base / "home");
  std::filesystem::create_directories(base / "picked");
  {
    std::FILE* f = std::fopen((base / "file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  const std::string home = base / "home";
  const std::string picked = base / "picked";
  const std::string gone = base / "gone";
  const std::string file = base / "file";
  const struct {
    std::optional<std::string> last;
    const char* home;
    std::optional<std::string> start;
  } cases[] = {
      {std::nullopt, home.c_str(), home},
      {picked, home.c_str(), picked},
      {gone, home.c_str(), home},          // the last folder was removed since
      {file, home.c_str(), home},          // a file is no folder to open on
      {std::string("picked"), home.c_str(), home},  // relative: not a place
      {std::nullopt, nullptr, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "home", std::nullopt},
      {std::nullopt, gone.c_str(), std::nullopt},
      {picked, nullptr, picked},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(picker_start_folder(c.last, c.home), c.start)
        << (c.last ? *c.last : "(none)") << ", " << (c.home ? c.home : "(null)");
  }
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace veltrin
