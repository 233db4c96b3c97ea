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
using testing::read_file;

struct StartingFile {
  fs::path path;
  std::string bytes;
  std::int64_t mtime;
  unsigned mode;
};

struct Scenario {
  bool across_file_systems;
  bool kill_the_revert;  // else the action
};

class KilledCleanup : public ::testing::Test {
 protected:
  // Runs the scenario once per step, killing the work at that step, until the work ends
  // before the step; answers how many steps there were.
  int kill_at_every_step(const Scenario& scenario) {
    int n = 1;
    for (; n < 400; ++n) {
      testing::TempDir dir;
      testing::ShmDir shm;
      if (scenario.across_file_systems && !shm.ok()) return 0;
      const fs::path root = scenario.across_file_systems ? shm / "root" : dir / "root";
      const auto files = make_files(root);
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
      const bool killed = run_killed_at(n, dir / "data", [&](AppState& copy) {
        if (scenario.kill_the_revert) {
          (void)revert_organization_action(copy, action);
        } else {
          (void)stash(copy, files, dir / "data");
        }
      });
      SCOPED_TRACE("killed at step " + std::to_string(n));
      check_whole_at_known_places(state, files, {root, dir / "data"});
      check_unfinished_copies_are_not_indexed(state, root);
      revert_open_actions(state);
      check_back_as_they_were(files, {root, dir / "data"});
      if (!killed || HasFatalFailure()) break;
    }
    return n;
  }

 private:
  // One file larger than a copy's buffer, so that a kill can land inside its copy.
  static std::vector<StartingFile> make_files(const fs::path& root) {
    const struct {
      const char* rel;
      std::size_t size;
      unsigned mode;
    } specs[] = {{"a.txt", 100, 0644}, {"sub/big.bin", (1 << 20) + 4096, 0600}, {"c.txt", 10, 0755}};
    std::vector<StartingFile> files;
    std::int64_t mtime = 1'400'000'000;
    for (const auto& s : specs) {
      std::string bytes = std::string(s.rel) + ":";
      while (bytes.size() < s.size) bytes += static_cast<char>('a' + bytes.size() % 26);
      const fs::path p = root / s.rel;
      testing::write_file(p, bytes);
      EXPECT_EQ(::chmod(p.c_str(), s.mode), 0);
      const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
      files.push_back({p, bytes, mtime++, s.mode});
    }
    return files;
  }

  static Result<OrganizationAction> stash(AppState& state, const std::vector<StartingFile>& files,
                                          const fs::path& data) {
    CleanupSuggestion s;
    s.action = "stash";
    s.title = "Killed";
    for (const auto& f : files) {
      FileRecord record;
      record.path = f.path.string();
      record.source_root = f.path.parent_path().string();
      s.files.push_back(record);
    }
    return execute_cleanup_suggestion(state, s, std::nullopt, [&] { return Result<fs::path>(data); });
  }

  // Runs `work` in a child with its own copy of the application, killed as it reaches its
  // n-th step: a statement starting, or a step of a file's move. Answers whether it was.
  static bool run_killed_at(int n, const fs::path& data, const std::function<void(AppState&)>& work) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      FixedFolderApp copy{data};
      if (!setup_app(copy)) _exit(2);
      AppState& state = *copy.state().find<AppState>();
      if (!AppStateTestAccess::connection(state).execute_batch("PRAGMA synchronous = OFF")) _exit(2);
      static int left = 0;
      left = n;
      static const auto step = [] {
        if (--left == 0) ::raise(SIGKILL);
      };
      sqlite3_trace_v2(AppStateTestAccess::connection(state).handle(), SQLITE_TRACE_STMT,
                       [](unsigned, void*, void*, void*) {
                         step();
                         return 0;
                       },
                       nullptr);
      testing::MoveStepsSeen seen([](MoveStep) { step(); });
      work(state);
      _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  static std::vector<std::pair<std::string, std::string>> logged_moves(Connection& db) {
    auto stmt = db.prepare("SELECT original_path, new_path FROM organization_action_files");
    std::vector<std::pair<std::string, std::string>> out;
    while (stmt && *stmt->step()) out.emplace_back(*stmt->column_text(0), *stmt->column_text(1));
    return out;
  }

  // Every regular file below the folders, the database and unfinished copies aside.
  static std::vector<fs::path> user_files(const std::vector<fs::path>& tops) {
    std::vector<fs::path> out;
    for (const fs::path& top : tops)
      for (const auto& e : fs::recursive_directory_iterator(top))
        if (e.is_regular_file() && !e.path().filename().string().starts_with("veltrin.sqlite") &&
            !testing::is_unfinished_copy(e.path()))
          out.push_back(e.path());
    return out;
  }

  void check_whole_at_known_places(AppState& state, const std::vector<StartingFile>& files,
                                   const std::vector<fs::path>& tops) {
    const auto moves = logged_moves(AppStateTestAccess::connection(state));
    std::map<std::string, int> seen;
    for (const fs::path& p : user_files(tops)) {
      const std::string bytes = read_file(p);
      const StartingFile* which = nullptr;
      for (const auto& f : files)
        if (f.bytes == bytes) which = &f;
      ASSERT_TRUE(which) << "not whole, or not a starting file: " << p;
      bool known = p == which->path;
      for (const auto& [original, moved] : moves) known = known || (original == which->path && moved == p);
      EXPECT_TRUE(known) << p << " holds " << which->path << " at a place the log does not know";
      ++seen[which->path];
    }
    for (const auto& f : files) EXPECT_GE(seen[f.path], 1) << "lost: " << f.path;
  }

  static void check_unfinished_copies_are_not_indexed(AppState& state, const fs::path& root) {
    bool any = false;
    for (const auto& e : fs::recursive_directory_iterator(root)) any = any || testing::is_unfinished_copy(e.path());
    if (!any) return;
    ASSERT_TRUE(add_scan_root(state, root.string()));
    ASSERT_TRUE(scan_for_search(state, SearchRequest{}));
    auto indexed = load_all_files(AppStateTestAccess::connection(state));
    ASSERT_TRUE(indexed);
    for (const auto& f : *indexed) EXPECT_FALSE(testing::is_unfinished_copy(f.path)) << f.path;
  }

  static void revert_open_actions(AppState& state) {
    auto stmt = AppStateTestAccess::connection(state).prepare("SELECT id FROM organization_actions WHERE reverted_at IS NULL ORDER BY id DESC");
    std::vector<std::int64_t> open;
    while (stmt && *stmt->step()) open.push_back(*stmt->column_int(0));
    for (const std::int64_t id : open) {
      auto reverted = revert_organization_action(state, id);
      EXPECT_TRUE(reverted) << reverted.error();
    }
  }

  static void check_back_as_they_were(const std::vector<StartingFile>& files, const std::vector<fs::path>& tops) {
    for (const auto& f : files) {
      EXPECT_EQ(read_file(f.path), f.bytes) << f.path;
      EXPECT_EQ(testing::mtime_of(f.path), f.mtime) << f.path;
      EXPECT_EQ(testing::mode_of(f.path), f.mode) << f.path;
    }
    EXPECT_EQ(user_files(tops).size(), files.size());  // no copy stays behind in the stash
    // nor an unfinished one that a killed copy left
    for (const fs::path& top : tops)
      for (const auto& e : fs::recursive_directory_iterator(top))
        EXPECT_FALSE(testing::is_unfinished_copy(e.path())) << e.path();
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

}  // namespace
}  // namespace veltrin
