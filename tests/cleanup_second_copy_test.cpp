// Two running copies of the program on one data folder: an action and a revert of it at the
// same time take turns, and a copy that waits too long for the other gives up having changed
// nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cleanup/action_history.h"
#include "cleanup/action_lock.h"
#include "cleanup_support.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::StartingFile;

// A forked child with its own copy of the application on the data folder. The child may
// tell the parent once that it has reached a point (`reached`), and is told to end by the
// parent (`release`) when it waits for that.
class SecondCopy {
 public:
  using Work = std::function<int(AppState&, SecondCopy&)>;

  SecondCopy(const fs::path& data, const Work& work) {
    if (::pipe(to_parent_) != 0 || ::pipe(to_child_) != 0) return;
    pid_ = fork();
    if (pid_ != 0) {
      ::close(to_parent_[1]);
      ::close(to_child_[0]);
      return;
    }
    ::close(to_parent_[0]);
    ::close(to_child_[1]);
    FixedFolderApp copy{data};
    if (!setup_app(copy)) _exit(2);
    _exit(work(*copy.state().find<AppState>(), *this));
  }
  ~SecondCopy() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)finish();
    }
  }
  SecondCopy(const SecondCopy&) = delete;
  SecondCopy& operator=(const SecondCopy&) = delete;

  bool started() const { return pid_ > 0; }

  // In the child.
  void reached() { (void)!::write(to_parent_[1], "!", 1); }
  void wait_for_release() {
    char byte = 0;
    (void)!::read(to_child_[0], &byte, 1);
  }

  // In the parent: true once the child has reached its point, false when it ended first.
  bool wait_until_reached() {
    char byte = 0;
    return ::read(to_parent_[0], &byte, 1) == 1;
  }
  // A byte, not only the end of the pipe: a copy forked later holds the pipe's end as well.
  void release() {
    if (to_child_[1] >= 0) {
      ::signal(SIGPIPE, SIG_IGN);  // a child that has ended reads it no more
      (void)!::write(to_child_[1], "!", 1);
    }
    ::close(std::exchange(to_child_[1], -1));
  }
  // The child's exit status, or -1 when it did not exit by itself.
  int finish() {
    release();
    int status = 0;
    const pid_t pid = std::exchange(pid_, -1);
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_parent_[2] = {-1, -1};
  int to_child_[2] = {-1, -1};
};

std::int64_t latest_action(Connection& db) {
  auto stmt = db.prepare("SELECT max(id) FROM organization_actions");
  return stmt && *stmt->step() ? stmt->column_optional_int(0)->value_or(0) : 0;
}

TEST(SecondCopy, AnActionAndItsRevertAtOnceTakeTurns) {
  const struct {
    const char* what;
    bool across_file_systems;
    bool child_reverts;  // the second copy reverts the action the first carried out, else it carries it out
    MoveStep step;       // where the second copy stands still for a moment while the revert starts
  } cases[] = {
      {"a stash across file systems, reverted while a copy has its final name and the source is still there", true,
       false, MoveStep::kCopyNamed},
      {"a stash on one file system, reverted after its first file moved", false, false, MoveStep::kRenamed},
      {"a revert across file systems, reverted again while a copy has its final name and the source is still there",
       true, true, MoveStep::kCopyNamed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    test_support::ShmDir shm;
    if (c.across_file_systems && !shm.ok()) continue;  // no second file system here
    const fs::path root = c.across_file_systems ? shm / "root" : dir / "root";
    const fs::path data = dir / "data";
    const auto files = test_support::make_starting_files(root);
    FixedFolderApp app{data};
    ASSERT_TRUE(setup_app(app));
    AppState& state = *app.state().find<AppState>();
    Connection& db = AppStateTestAccess::connection(state);
    for (const auto& f : files) ASSERT_TRUE(upsert_file(db, f.path, f.path.parent_path().string()));
    const auto stash = [&](AppState& on) {
      return execute_cleanup_suggestion(on, test_support::stash_of(files, "Second copy"), std::nullopt,
                                        [&] { return Result<fs::path>(data); });
    };
    std::int64_t id = 0;
    if (c.child_reverts) {
      auto done = stash(state);
      ASSERT_TRUE(done) << done.error();
      id = done->id;
    }

    SecondCopy other(data, [&](AppState& copy, SecondCopy& self) {
      bool first = true;
      test_support::MoveStepsSeen seen([&](MoveStep step) {
        if (step != c.step || !std::exchange(first, false)) return;
        self.reached();
        ::usleep(300'000);  // the revert beside it has started meanwhile
      });
      return (c.child_reverts ? bool(revert_organization_action(copy, id)) : bool(stash(copy))) ? 0 : 1;
    });
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.wait_until_reached());
    if (!c.child_reverts) id = latest_action(db);
    ASSERT_GT(id, 0);
    auto reverted = revert_organization_action(state, id);
    EXPECT_EQ(other.finish(), 0);
    if (c.child_reverts) {
      ASSERT_FALSE(reverted);  // the other copy's revert went first, whole
      EXPECT_EQ(reverted.error(), "This action has already been reverted.");
    } else {
      ASSERT_TRUE(reverted) << reverted.error();
    }

    // every file whole, exactly once, at its own place; nothing stays in the stash
    test_support::check_whole_at_known_places(db, files, {root, data});
    EXPECT_EQ(test_support::user_files({root, data}).size(), files.size());
    for (const auto& f : files) EXPECT_EQ(read_file(f.path), f.bytes) << f.path;
    EXPECT_TRUE(test_support::reverted_at(db, id));
    EXPECT_EQ(test_support::logged_moves(db).size(), files.size());  // the whole action was reverted
  }
}

// Takes the lock of organization actions as an action would, and keeps it while `meanwhile` runs.
int hold_the_lock(AppState& copy, const std::function<void()>& meanwhile) {
  auto locked = copy.lock();
  auto held = lock_organization_actions(*locked);
  if (!held || !held->held()) return 1;
  meanwhile();
  return 0;
}

class LockWait : public test_support::CleanupFixture {
 protected:
  ~LockWait() override { set_action_lock_wait(kActionLockWait); }
};

TEST_F(LockWait, ASecondCopyGivesUpAfterItsWaitAndChangesNothing) {
  const auto a = indexed("a.txt");
  const auto b = indexed("b.txt");
  auto stashed = execute(suggestion("stash", {a}));
  ASSERT_TRUE(stashed) << stashed.error();
  set_action_lock_wait(std::chrono::milliseconds(200));
  {
    SecondCopy holder(dir / "data", [](AppState& copy, SecondCopy& self) {
      return hold_the_lock(copy, [&] { self.reached(), self.wait_for_release(); });
    });
    ASSERT_TRUE(holder.wait_until_reached());
    const auto rows = count("organization_action_files");
    auto busy_execute = execute(suggestion("stash", {b}));
    ASSERT_FALSE(busy_execute);
    EXPECT_EQ(busy_execute.error(), kActionLockBusyText);
    auto busy_revert = revert_organization_action(state(), stashed->id);
    ASSERT_FALSE(busy_revert);
    EXPECT_EQ(busy_revert.error(), kActionLockBusyText);
    // nothing was changed: no action, no file row, every file where it was
    EXPECT_EQ(count("organization_actions"), 1);
    EXPECT_EQ(count("organization_action_files"), rows);
    EXPECT_EQ(read_file(root_ / "b.txt"), "b.txt");
    EXPECT_EQ(read_file(stashed->files[0].new_path), "a.txt");
    EXPECT_FALSE(fs::exists(root_ / "a.txt"));
    EXPECT_EQ(holder.finish(), 0);
  }
  // once the other copy is done, both go through
  ASSERT_TRUE(execute(suggestion("stash", {b})));
  ASSERT_TRUE(revert_organization_action(state(), stashed->id));
  EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");
}

// The lock file deleted or replaced while one copy holds the lock: a copy that starts then
// still waits for the first, as the data folder's own lock keeps it out.
TEST_F(LockWait, ALockFileDeletedOrReplacedWhileHeldKeepsOthersOut) {
  const fs::path lock_file = dir / "data/veltrin.sqlite.actions-lock";
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"deleted", [&] { fs::remove(lock_file); }},
      {"replaced", [&] {
         test_support::write_file(lock_file.string() + ".new", "");
         fs::rename(lock_file.string() + ".new", lock_file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = indexed("a.txt");
    set_action_lock_wait(std::chrono::milliseconds(300));
    SecondCopy holder(dir / "data", [](AppState& copy, SecondCopy& self) {
      return hold_the_lock(copy, [&] { self.reached(), self.wait_for_release(); });
    });
    ASSERT_TRUE(holder.wait_until_reached());
    c.change();
    auto busy = execute(suggestion("stash", {a}));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), kActionLockBusyText);
    EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");
    EXPECT_EQ(holder.finish(), 0);
    auto done = execute(suggestion("stash", {a}));
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(revert_organization_action(state(), done->id));
  }
}

// A link at the lock file's name is not followed: the action and the revert fail with the
// system's text instead of waiting, and nothing is made where the link leads.
TEST_F(LockWait, ALinkAtTheLockFilesNameIsNotFollowed) {
  const fs::path lock_file = dir / "data/veltrin.sqlite.actions-lock", target = dir / "elsewhere/lock";
  auto stashed = execute(suggestion("stash", {indexed("a.txt")}));
  ASSERT_TRUE(stashed) << stashed.error();
  const auto b = indexed("b.txt");
  fs::create_directories(target.parent_path());
  fs::remove(lock_file);
  fs::create_symlink(target, lock_file);
  set_action_lock_wait(std::chrono::milliseconds(200));  // a copy that waits gives up soon
  const std::string refused = "Could not lock the change log: " + std::string(std::strerror(ELOOP));
  auto action = execute(suggestion("stash", {b}));
  EXPECT_EQ(action ? std::string() : action.error(), refused);
  auto back = revert_organization_action(state(), stashed->id);
  EXPECT_EQ(back ? std::string() : back.error(), refused);
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_EQ(count("organization_actions"), 1);
  EXPECT_EQ(read_file(root_ / "b.txt"), "b.txt");
  EXPECT_EQ(read_file(stashed->files[0].new_path), "a.txt");
}

TEST_F(LockWait, ASecondCopyWaitsWhileTheOtherFinishes) {
  const auto a = indexed("a.txt");
  SecondCopy holder(dir / "data", [](AppState& copy, SecondCopy& self) {
    return hold_the_lock(copy, [&] { self.reached(), ::usleep(200'000); });
  });
  ASSERT_TRUE(holder.wait_until_reached());
  auto done = execute(suggestion("stash", {a}));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(holder.finish(), 0);
  EXPECT_EQ(read_file(done->files[0].new_path), "a.txt");
}

}  // namespace
}  // namespace veltrin
