// A second copy of the program on the same data folder: its own connection in this process,
// or another process that is killed part-way through its work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "cleanup/execute_suggestion.h"
#include "file_index/folder_scan.h"
#include "file_index/scan_roots.h"
#include "store/transaction.h"
#include "statement_hook.h"
#include "test_support.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using test_support::make_files;
using test_support::StatementHook;

// Something that happens once on a worker thread and that the test thread waits for.
class Event {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// A worker thread that can be held at one point of its work until the test releases it.
class Pause {
 public:
  // On the worker: wait here until released.
  void hold() {
    held_ = true;
    arrived_.set();
    released_.wait();
  }
  // On the worker, when its work has ended.
  void done() { arrived_.set(); }
  // true: the worker is held; false: it ended without reaching the point.
  bool wait_until_held() {
    arrived_.wait();
    return held_;
  }
  void release() { released_.set(); }

 private:
  Event arrived_, released_;
  std::atomic<bool> held_ = false;
};

// Sets `first_wait` the first time the connection has to wait for another's lock, and
// keeps waiting as the busy timeout would.
class BusyWatch {
 public:
  BusyWatch(Connection& db, Event& first_wait) : db_(db.handle()), first_wait_(first_wait) {
    sqlite3_busy_handler(db_, &BusyWatch::on_busy, this);
  }
  ~BusyWatch() { sqlite3_busy_timeout(db_, kBusyTimeoutMs); }
  BusyWatch(const BusyWatch&) = delete;
  BusyWatch& operator=(const BusyWatch&) = delete;
  // Read on the connection's own thread.
  bool waited() const { return waited_; }

 private:
  static int on_busy(void* self_ptr, int tries) {
    auto* self = static_cast<BusyWatch*>(self_ptr);
    if (tries == 0) {
      self->waited_ = true;
      self->first_wait_.set();
    }
    sqlite3_sleep(1);
    return tries < 20000;
  }
  sqlite3* db_;
  Event& first_wait_;
  bool waited_ = false;
};

// Runs `work` on a thread while the other copy holds a lock that `open_lock` takes; the
// lock is let go once the work has met it (or ended). Answers whether the work waited.
bool wait_for_other_copy(Connection& own, Connection& other, const std::string& open_lock,
                         const std::function<void()>& work) {
  EXPECT_TRUE(other.execute_batch(open_lock));
  Event met_or_ended;
  bool waited = false;
  {
    BusyWatch watch(own, met_or_ended);
    std::thread worker([&] {
      work();
      waited = watch.waited();
      met_or_ended.set();
    });
    met_or_ended.wait();
    EXPECT_TRUE(other.execute_batch("COMMIT"));
    worker.join();
  }
  return waited;
}

// A scan whose clock moves on 1 ms at each reading: a batch is due about every 250 files,
// so the files of these tests are written in several batches.
Result<ScanSummary> scan_in_batches(AppState& state, const SearchRequest& request = {}) {
  return scan_for_search(state, request, unix_now(), test_support::clock_stepping_by(std::chrono::milliseconds(1)));
}

std::int64_t count(Connection& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt);
  if (!stmt || !*stmt->step()) return -1;
  return *stmt->column_int(0);
}

std::string integrity(Connection& db) {
  auto stmt = db.prepare("PRAGMA integrity_check");
  EXPECT_TRUE(stmt);
  return stmt && *stmt->step() ? *stmt->column_text(0) : "";
}

class SecondCopyTest : public test_support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(setup_app(other_app));
    make_files(root / "A", kFiles, ".txt");
    ASSERT_TRUE(add_scan_root(state(), root.string()));
  }

  AppState& other() { return *other_app.state().find<AppState>(); }
  Connection& other_db() { return AppStateTestAccess::connection(other()); }
  std::int64_t rows() { return count(other_db(), "SELECT COUNT(*) FROM files"); }

  // Runs `work` on a thread and holds it at `sql`'s n-th start; `while_held` runs then,
  // from the other copy. Returns whether the work reached that point before it ended.
  bool hold_at(const std::string& sql, int nth, const std::function<void()>& work,
               const std::function<void()>& while_held) {
    Pause pause;
    StatementHook hook(db(), sql, nth, [&] { pause.hold(); });
    std::thread worker([&] {
      work();
      pause.done();
    });
    const bool held = pause.wait_until_held();
    if (held) while_held();
    pause.release();
    worker.join();
    return held;
  }

  static constexpr int kFiles = 2500;
  fs::path root = dir / "root";
  FixedFolderApp other_app{dir / "data"};
};

TEST_F(SecondCopyTest, ReaderSeesTheScansProgressBeforeItEnds) {
  Result<ScanSummary> result = fail("not run");
  std::int64_t seen = -1;
  const bool held = hold_at(
      "BEGIN IMMEDIATE", 2, [&] { result = scan_in_batches(state()); }, [&] { seen = rows(); });
  ASSERT_TRUE(held) << "the scan wrote everything in one transaction";
  EXPECT_GT(seen, 0);
  EXPECT_LT(seen, kFiles);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->scanned_files, static_cast<std::uint64_t>(kFiles));
  EXPECT_EQ(rows(), kFiles);
}

TEST_F(SecondCopyTest, ScanWaitsForAReaderOfTheOtherCopyAndSucceeds) {
  Result<ScanSummary> result = fail("not run");
  EXPECT_TRUE(wait_for_other_copy(db(), other_db(), "BEGIN; SELECT COUNT(*) FROM files;",
                                  [&] { result = scan_in_batches(state()); }));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(rows(), kFiles);
}

TEST_F(SecondCopyTest, RemoveUnderAHeldWriteLockWaitsAndSucceeds) {
  ASSERT_TRUE(scan_in_batches(state()));
  Result<std::vector<ScanRoot>> result = fail("not run");
  EXPECT_TRUE(wait_for_other_copy(db(), other_db(), "BEGIN IMMEDIATE; UPDATE files SET size_bytes = 7;",
                                  [&] { result = remove_scan_root(state(), 1); }));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->empty());
  EXPECT_EQ(rows(), 0);
}

// A COMMIT can be answered "busy" at once (here: a busy handler that never waits); the
// transaction is still open then, and the commit tries again instead of giving it up.
int busy_at_once(void* met, int tries) {
  if (tries == 0) static_cast<Event*>(met)->set();
  return 0;
}

TEST_F(SecondCopyTest, CommitAnsweredBusyIsTriedAgainAndSucceeds) {
  ASSERT_TRUE(other_db().execute_batch("BEGIN; SELECT COUNT(*) FROM scan_roots;"));
  auto transaction = WriteTransaction::begin(db());
  ASSERT_TRUE(transaction) << transaction.error();
  ASSERT_TRUE(db().execute_batch("INSERT INTO scan_roots (path, added_at) VALUES ('/second', 2)"));
  Event met;
  sqlite3_busy_handler(db().handle(), &busy_at_once, &met);
  Status committed = fail("not run");
  std::thread worker([&] {
    committed = transaction->commit();
    met.set();  // ends the wait below even if the commit never met the reader
  });
  met.wait();
  ASSERT_TRUE(other_db().execute_batch("COMMIT"));
  worker.join();
  sqlite3_busy_timeout(db().handle(), kBusyTimeoutMs);
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ(count(other_db(), "SELECT COUNT(*) FROM scan_roots"), 2);
}

TEST_F(SecondCopyTest, UncommittedTransactionRollsBack) {
  {
    auto transaction = WriteTransaction::begin(db());
    ASSERT_TRUE(transaction) << transaction.error();
    ASSERT_TRUE(db().execute_batch("DELETE FROM scan_roots"));
  }
  EXPECT_NE(sqlite3_get_autocommit(db().handle()), 0);
  EXPECT_EQ(count(other_db(), "SELECT COUNT(*) FROM scan_roots"), 1);
  // and the other copy can write again at once
  EXPECT_TRUE(other_db().execute_batch("DELETE FROM scan_roots"));
}

TEST_F(SecondCopyTest, RemoveDuringAScanLeavesNoRowOfTheRemovedRoot) {
  Result<ScanSummary> result = fail("not run");
  Result<std::vector<ScanRoot>> removed = fail("not run");
  const bool held = hold_at(
      "BEGIN IMMEDIATE", 2, [&] { result = scan_in_batches(state()); },
      [&] { removed = remove_scan_root(other(), 1); });
  ASSERT_TRUE(held);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(removed->empty());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(count(other_db(), "SELECT COUNT(*) FROM scan_roots"), 0);
}

// The other copy moves a file after the scan listed it and before the scan's batch is written,
// and re-indexes it: the batch writes no row for the old path, and the moved file keeps its own.
TEST_F(SecondCopyTest, ScanWritesNoRowForAFileMovedSinceItWasListed) {
  ScanEnvironment one_batch;  // a clock that stands still: the root's files form one batch
  one_batch.clock = [] { return std::chrono::steady_clock::time_point(); };
  const std::string listed = (root / "A/f000007.txt").string();
  const std::string moved = (root / "A/Archive/f000007.txt").string();
  CleanupSuggestion move;
  move.action = "move";
  move.title = "Archive";
  move.suggested_folder = "Archive";
  FileRecord file;
  file.path = listed;
  file.source_root = root.string();
  move.files.push_back(file);
  Result<ScanSummary> result = fail("not run");
  Result<OrganizationAction> done = fail("not run");
  const bool held = hold_at(
      "BEGIN IMMEDIATE", 1, [&] { result = scan_for_search(state(), {}, unix_now(), one_batch); },
      [&] { done = execute_cleanup_suggestion(other(), move, std::nullopt, [&] { return other_app.app_data_dir(); }); });
  ASSERT_TRUE(held);
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->scanned_files, static_cast<std::uint64_t>(kFiles - 1));
  EXPECT_EQ(count(other_db(), "SELECT COUNT(*) FROM files WHERE path = '" + listed + "'"), 0);
  EXPECT_EQ(count(other_db(), "SELECT COUNT(*) FROM files WHERE path = '" + moved + "'"), 1);
  EXPECT_EQ(rows(), kFiles);
}

TEST_F(SecondCopyTest, CheckLimitIsReportedWhenTheWaitingBatchsRootWasRemoved) {
  // A and B hold 34999 files that the type filter skips; C holds two that match, and its
  // second is the 35001st file: the batch waiting for it finds its root gone.
  make_files(root / "B", static_cast<int>(kScanCheckLimit) - 1 - kFiles, ".txt");
  make_files(root / "C", 2, ".pdf");
  SearchRequest request;
  request.extension = "pdf";
  Result<ScanSummary> result = fail("not run");
  Result<std::vector<ScanRoot>> removed = fail("not run");
  const bool held = hold_at(
      "BEGIN IMMEDIATE", 1, [&] { result = scan_in_batches(state(), request); },
      [&] { removed = remove_scan_root(other(), 1); });
  ASSERT_TRUE(held);
  ASSERT_TRUE(removed) << removed.error();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->scanned_files, 0u);
  EXPECT_EQ(result->skipped_files, kScanCheckLimit - 1);
  EXPECT_EQ(result->errors, std::vector<std::string>{"Stopped after checking 35000 files. Choose a smaller folder "
                                                     "or add more search details."});
  EXPECT_EQ(rows(), 0);
}

// A copy of the program in a child process that is killed part-way. SQLite connections must
// not cross a fork, so this process holds none while the child lives but those it opens
// after the fork.
class KilledCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_files(dir / "root/A", kFiles, ".txt");
    with_copy([&](AppState& copy) { ASSERT_TRUE(add_scan_root(copy, (dir / "root").string())); });
  }

  // Runs `use` with a copy of the application that lives for the call.
  void with_copy(const std::function<void(AppState&)>& use) {
    FixedFolderApp copy{dir / "data"};
    ASSERT_TRUE(setup_app(copy));
    use(*copy.state().find<AppState>());
  }

  // Runs `work` in a child process with its own copy of the application and stops it where
  // it starts the n-th run of `sql`; `before_kill` runs then. Answers whether it got there.
  bool kill_at(const std::string& sql, int nth, const std::function<void(AppState&)>& work,
               const std::function<void()>& before_kill) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      close(fds[0]);
      with_copy([&](AppState& copy) {
        StatementHook hook(AppStateTestAccess::connection(copy), sql, nth, [&] {
          const char reached = 1;
          if (write(fds[1], &reached, 1) != 1) _exit(3);
          while (true) pause();
        });
        work(copy);
      });
      _exit(0);  // ended without reaching the statement
    }
    close(fds[1]);
    char reached = 0;
    const bool got_there = read(fds[0], &reached, 1) == 1;
    close(fds[0]);
    if (got_there) before_kill();
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return got_there;
  }

  std::int64_t rows(const std::string& table = "files") {
    std::int64_t n = -1;
    with_copy([&](AppState& copy) { n = count(AppStateTestAccess::connection(copy), "SELECT COUNT(*) FROM " + table); });
    return n;
  }

  std::string integrity_now() {
    std::string answer;
    with_copy([&](AppState& copy) { answer = integrity(AppStateTestAccess::connection(copy)); });
    return answer;
  }

  static constexpr int kFiles = 2500;
  test_support::TempDir dir;
};

TEST_F(KilledCopyTest, KilledScanKeepsItsCommittedBatches) {
  std::int64_t committed = -1;
  // killed as it is about to commit its second batch
  ASSERT_TRUE(kill_at(
      "COMMIT", 2, [](AppState& copy) { (void)scan_in_batches(copy); },
      [&] { committed = rows(); }));
  EXPECT_GT(committed, 0);
  EXPECT_LT(committed, kFiles);
  EXPECT_EQ(rows(), committed);
  EXPECT_EQ(integrity_now(), "ok");
  // the next scan finds the database in order and indexes the rest
  with_copy([&](AppState& copy) {
    auto summary = scan_in_batches(copy);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->scanned_files, static_cast<std::uint64_t>(kFiles));
  });
  EXPECT_EQ(rows(), kFiles);
}

TEST_F(KilledCopyTest, KilledRemoveLeavesBothRowsOrNeither) {
  with_copy([&](AppState& copy) { ASSERT_TRUE(scan_in_batches(copy)); });
  // killed between the delete of the root row and the delete of its files
  ASSERT_TRUE(kill_at(
      "DELETE FROM files WHERE source_root = ?1", 1, [](AppState& copy) { (void)remove_scan_root(copy, 1); },
      [] {}));
  EXPECT_EQ(rows("scan_roots"), 1);
  EXPECT_EQ(rows(), kFiles);
  EXPECT_EQ(integrity_now(), "ok");
  with_copy([&](AppState& copy) { ASSERT_TRUE(remove_scan_root(copy, 1)); });
  EXPECT_EQ(rows("scan_roots"), 0);
  EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace veltrin
