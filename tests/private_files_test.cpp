// Who may open what Veltrin keeps: its folders, the index and the stash are its user's
// alone whatever the umask, and a stashed file keeps its own mode.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "cleanup_support.h"
#include "env_var.h"
#include "shell/data_dir.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using test_support::mode_of;

// The process's umask for the guard's life.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// 0277 leaves a new folder without its owner's write and search bits, a new file without write
constexpr mode_t kUmasks[] = {022, 0, 0277};

TEST(PrivateFiles, AFirstStartMakesEverythingOwnerOnly) {
  for (const mode_t mask : kUmasks) {
    SCOPED_TRACE(mask);
    const Umask umask(mask);
    test_support::TempDir home;  // without .local/share or .cache
    test_support::EnvVar home_var("HOME", home.path().string());
    test_support::EnvVar data_var("XDG_DATA_HOME", std::nullopt);
    test_support::EnvVar cache_var("XDG_CACHE_HOME", std::nullopt);
    DesktopApp app("com.drovanet.veltrin");
    ASSERT_TRUE(app.private_cache_dir());
    ASSERT_TRUE(app.private_data_dir());
    ASSERT_TRUE(setup_app(app));
    Connection& db = AppStateTestAccess::connection(*app.state().find<AppState>());
    const fs::path data = home / ".local/share/com.drovanet.veltrin";
    const std::string database = (data / "veltrin.sqlite").string();

    // a write under way keeps a rollback journal; in WAL mode, a log and its index
    ASSERT_TRUE(db.execute_batch("BEGIN IMMEDIATE; INSERT INTO scan_roots (path, added_at) VALUES ('/r', 1);"));
    const unsigned journal = mode_of(database + "-journal");
    ASSERT_TRUE(db.execute_batch("COMMIT; PRAGMA journal_mode=WAL; INSERT INTO scan_roots (path, added_at) VALUES ('/s', 2);"));
    EXPECT_EQ(journal, 0600u);
    const std::pair<fs::path, unsigned> expected[] = {
        {home / ".local", 0700},
        {home / ".local/share", 0700},
        {data, 0700},
        {database, 0600},
        {database + "-wal", 0600},
        {database + "-shm", 0600},
        {home / ".cache", 0700},
        {home / ".cache/com.drovanet.veltrin", 0700},
    };
    for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;
  }
}

TEST(PrivateFiles, AnOldWideDataFolderIsNarrowedAtStart) {
  const Umask umask(022);
  // the folder's mode, then the database's and its log's; others' bits alone count too
  const std::pair<mode_t, mode_t> modes[] = {{0755, 0644}, {0705, 0604}};
  for (const auto& [folder_mode, file_mode] : modes) {
    SCOPED_TRACE(::testing::Message() << std::oct << folder_mode << " " << file_mode);
    test_support::TempDir dir;
    const fs::path data = dir / "data";
    const std::string database = (data / "veltrin.sqlite").string();
    fs::create_directories(data);
    {
      // as an older version left it: its WAL kept beside it
      auto old = Connection::open(database);
      ASSERT_TRUE(old);
      int persist = 1;
      ASSERT_EQ(sqlite3_file_control(old->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist), SQLITE_OK);
      ASSERT_TRUE(old->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE kept (x); INSERT INTO kept VALUES (7);"));
    }
    for (const auto& [path, mode] : {std::pair{data.string(), folder_mode}, {database, file_mode}, {database + "-wal", file_mode}})
      ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;

    FixedFolderApp app(data);
    ASSERT_TRUE(setup_app(app));
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(database), 0600u);
    EXPECT_EQ(mode_of(database + "-wal"), 0600u);
    auto kept = AppStateTestAccess::connection(*app.state().find<AppState>()).prepare("SELECT x FROM kept");
    ASSERT_TRUE(kept && *kept->step());
    EXPECT_EQ(*kept->column_int(0), 7);
  }
}

class PrivateStash : public test_support::CleanupFixture {};

TEST_F(PrivateStash, StashFoldersAreOwnerOnlyAndAFileKeepsItsMode) {
  test_support::ShmDir shm;  // another file system: the file is copied, not renamed
  for (const mode_t mask : kUmasks) {
    for (const bool across : {false, true}) {
      if (across && !shm.ok()) continue;
      SCOPED_TRACE(::testing::Message() << "umask " << mask << (across ? ", another file system" : ""));
      const Umask umask(mask);
      fs::remove_all(stash());  // made afresh under this umask
      const fs::path file = (across ? shm.path() : root_) / "diary.txt";
      test_support::write_file(file, "dear diary");
      ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
      ASSERT_TRUE(upsert_file(db(), file, file.parent_path().string()));
      auto done = execute(suggestion("stash", {*record_of(file.string())}));
      ASSERT_TRUE(done) << done.error();
      const fs::path stashed = done->files.at(0).new_path;
      EXPECT_EQ(stashed.parent_path().parent_path(), stash());
      EXPECT_EQ(mode_of(stash()), 0700u);
      EXPECT_EQ(mode_of(stashed.parent_path()), 0700u);
      EXPECT_EQ(mode_of(stashed), 0644u);
      EXPECT_EQ(test_support::read_file(stashed), "dear diary");
    }
  }
}

}  // namespace
}  // namespace veltrin
