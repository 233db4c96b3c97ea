// The program killed at every step of an action and of its revert: each file stays whole at
// its original path or at the path the log gives it (an unfinished copy under its temporary
// name aside), and a revert afterwards brings every file back as it was and removes what a
// killed copy left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "cleanup/action_history.h"
#include "cleanup_support.h"
#include "file_index/folder_scan.h"
#include "file_index/scan_roots.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::StartingFile;

struct Scenario {
  bool across_file_systems;
  bool kill_the_revert;  // else the action
  // A second copy of the program starts reverting every open action while the work stands
  // still at the step, and waits for it; then the work is killed.
  bool revert_waiting = false;
};

class KilledCleanup : public ::testing::Test {
 protected:
  // Runs the scenario once per step, killing the work at that step, until the work ends
  // before the step; answers how many steps there were.
  int kill_at_every_step(const Scenario& scenario) {
    int n = 1;
    for (; n < 400; ++n) {
      test_support::TempDir dir;
      test_support::ShmDir shm;
      if (scenario.across_file_systems && !shm.ok()) return 0;
      const fs::path root = scenario.across_file_systems ? shm / "root" : dir / "root";
      const auto files = test_support::make_starting_files(root);
      FixedFolderApp app{dir / "data"};
      EXPECT_TRUE(setup_app(app));
      AppState& state = *app.state().find<AppState>();
      // a killed process loses nothing the system was handed: flushing to disk is not what
      // this test looks at
      EXPECT_TRUE(AppStateTestAccess::connection(state).execute_batch("PRAGMA synchronous = OFF"));
      for (const auto& f : files) EXPECT_TRUE(upsert_file(AppStateTestAccess::connection(state), f.path, root.string()));
      std::int64_t action = 0;
      if (scenario.kill_the_revert) {
        auto done = stash(state, files, dir / "data");
        EXPECT_TRUE(done) << done.error();
        action = done ? done->id : 0;
      }
      const bool killed = run_killed_at(n, scenario.revert_waiting, dir / "data", [&](AppState& copy) {
        if (scenario.kill_the_revert) {
          (void)revert_organization_action(copy, action);
        } else {
          (void)stash(copy, files, dir / "data");
        }
      });
      SCOPED_TRACE("killed at step " + std::to_string(n));
      test_support::check_whole_at_known_places(AppStateTestAccess::connection(state), files, {root, dir / "data"});
      check_unfinished_copies_are_not_indexed(state, root);
      EXPECT_EQ(revert_open_actions(state), std::vector<std::string>{});
      check_back_as_they_were(files, {root, dir / "data"});
      if (!killed || HasFatalFailure()) break;
    }
    return n;
  }

 private:
  static Result<OrganizationAction> stash(AppState& state, const std::vector<StartingFile>& files,
                                          const fs::path& data) {
    return execute_cleanup_suggestion(state, test_support::stash_of(files, "Killed"), std::nullopt,
                                      [&] { return Result<fs::path>(data); });
  }

  // Runs `work` in a child with its own copy of the application, killed as it reaches its
  // n-th step: a statement starting, or a step of a file's move. Answers whether it was.
  // With `revert_waiting`, the child stands still at that step instead, while a second child
  // reverts every open action, and is killed once that one waits.
  static bool run_killed_at(int n, bool revert_waiting, const fs::path& data,
                            const std::function<void(AppState&)>& work) {
    int reached[2];
    if (::pipe(reached) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      ::close(reached[0]);
      static int reached_fd = -1;
      static bool stand_still = false;
      reached_fd = reached[1];
      stand_still = revert_waiting;
      FixedFolderApp copy{data};
      if (!setup_app(copy)) _exit(2);
      AppState& state = *copy.state().find<AppState>();
      if (!AppStateTestAccess::connection(state).execute_batch("PRAGMA synchronous = OFF")) _exit(2);
      static int left = 0;
      left = n;
      static const auto step = [] {
        if (--left != 0) return;
        if (!stand_still) ::raise(SIGKILL);
        (void)!::write(reached_fd, "!", 1);
        for (;;) ::pause();
      };
      sqlite3_trace_v2(AppStateTestAccess::connection(state).handle(), SQLITE_TRACE_STMT,
                       [](unsigned, void*, void*, void*) {
                         step();
                         return 0;
                       },
                       nullptr);
      test_support::MoveStepsSeen seen([](MoveStep) { step(); });
      work(state);
      _exit(0);
    }
    ::close(reached[1]);
    char byte = 0;
    const bool stood_still = ::read(reached[0], &byte, 1) == 1;
    ::close(reached[0]);
    if (stood_still) {
      const pid_t second = fork();
      if (second == 0) {
        FixedFolderApp copy{data};
        if (!setup_app(copy)) _exit(2);
        _exit(revert_open_actions(*copy.state().find<AppState>()).empty() ? 0 : 1);
      }
      ::usleep(50'000);  // a moment to reach the lock and wait for it
      ::kill(child, SIGKILL);
      int second_status = 0;
      EXPECT_EQ(waitpid(second, &second_status, 0), second);
      EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0) << second_status;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  static void check_unfinished_copies_are_not_indexed(AppState& state, const fs::path& root) {
    bool any = false;
    for (const auto& e : fs::recursive_directory_iterator(root)) any = any || test_support::is_unfinished_copy(e.path());
    if (!any) return;
    ASSERT_TRUE(add_scan_root(state, root.string()));
    ASSERT_TRUE(scan_for_search(state, SearchRequest{}));
    auto indexed = load_all_files(AppStateTestAccess::connection(state));
    ASSERT_TRUE(indexed);
    for (const auto& f : *indexed) EXPECT_FALSE(test_support::is_unfinished_copy(f.path)) << f.path;
  }

  // Newest first; answers the texts of the reverts that failed.
  static std::vector<std::string> revert_open_actions(AppState& state) {
    auto stmt = AppStateTestAccess::connection(state).prepare("SELECT id FROM organization_actions WHERE reverted_at IS NULL ORDER BY id DESC");
    std::vector<std::int64_t> open;
    while (stmt && *stmt->step()) open.push_back(*stmt->column_int(0));
    std::vector<std::string> failed;
    for (const std::int64_t id : open)
      if (auto reverted = revert_organization_action(state, id); !reverted) failed.push_back(reverted.error());
    return failed;
  }

  static void check_back_as_they_were(const std::vector<StartingFile>& files, const std::vector<fs::path>& tops) {
    for (const auto& f : files) {
      EXPECT_EQ(read_file(f.path), f.bytes) << f.path;
      EXPECT_EQ(test_support::mtime_of(f.path), f.mtime) << f.path;
      EXPECT_EQ(test_support::mode_of(f.path), f.mode) << f.path;
    }
    EXPECT_EQ(test_support::user_files(tops).size(), files.size());  // no copy stays behind in the stash
    // nor an unfinished one that a killed copy left
    for (const fs::path& top : tops)
      for (const auto& e : fs::recursive_directory_iterator(top))
        EXPECT_FALSE(test_support::is_unfinished_copy(e.path())) << e.path();
  }
};

TEST_F(KilledCleanup, AStashOnOneFileSystem) { EXPECT_GT(kill_at_every_step({false, false}), 10); }

TEST_F(KilledCleanup, AStashAcrossFileSystems) {
  const int steps = kill_at_every_step({true, false});
  if (steps == 0) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  EXPECT_GT(steps, 10);
}

TEST_F(KilledCleanup, ARevertOnOneFileSystem) { EXPECT_GT(kill_at_every_step({false, true}), 10); }

TEST_F(KilledCleanup, ARevertAcrossFileSystems) {
  const int steps = kill_at_every_step({true, true});
  if (steps == 0) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  EXPECT_GT(steps, 10);
}

// The kernel releases a killed copy's lock: the revert that waited for it goes on and brings
// every file back.
TEST_F(KilledCleanup, AStashWithARevertWaitingInASecondCopy) {
  EXPECT_GT(kill_at_every_step({false, false, true}), 10);
}

TEST_F(KilledCleanup, ARevertAcrossFileSystemsWithAnotherWaitingInASecondCopy) {
  const int steps = kill_at_every_step({true, true, true});
  if (steps == 0) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  EXPECT_GT(steps, 10);
}

}  // namespace
}  // namespace veltrin
