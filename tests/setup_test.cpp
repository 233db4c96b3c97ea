/*
 * Checks setup_app, the schema text, the connection settings and StateRegistry. setup_app asks the
 * AppHandle for its data folder, creates it, opens the database file inside, applies kSchemaSql
 * and registers an AppState in the handle's StateRegistry. The tests reach that connection through
 * AppStateTestAccess. Each failing step is checked by its message text, and after a failed setup
 * no AppState may be registered. The schema text is rebuilt here from its statements and layout
 * rules and compared character by character.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "store/schema.h"
#include "test_support.h"

namespace veltrin {
namespace {

using test_support::AppFixture;
using test_support::TempDir;

// Collects the first column of every row as text, stepping until step reports no further row.
std::vector<std::string> query_column(Connection& db, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error();
  while (*stmt->step()) out.push_back(*stmt->column_text(0));
  return out;
}

std::int64_t query_int(Connection& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error();
  EXPECT_TRUE(*stmt->step());
  return *stmt->column_int(0);
}

// The data-folder lookup always fails, so setup_app stops at its first step. The registry is still
// available for inspecting state afterwards.
class FailingFolderApp final : public AppHandle {
 public:
  Result<std::filesystem::path> app_data_dir() const override { return fail("no home folder"); }
  StateRegistry& state() override { return registry_; }

 private:
  StateRegistry registry_;
};

// The schema batch, built from its statements' lines and the layout rules.
std::string expected_schema() {
  // Each inner vector holds one statement's lines. In a multi-line statement, the first and last
  // lines get 8 spaces and the lines between get 12. A one-line statement gets 8. For example, the
  // scan_roots table becomes its CREATE line at 8, three column lines at 12 and ");" at 8,
  // followed by a blank line.
  const std::vector<std::vector<std::string>> statements = {
      {"CREATE TABLE IF NOT EXISTS scan_roots (", "id INTEGER PRIMARY KEY AUTOINCREMENT,", "path TEXT NOT NULL UNIQUE,",
       "added_at INTEGER NOT NULL", ");"},
      {"CREATE TABLE IF NOT EXISTS files (", "id INTEGER PRIMARY KEY AUTOINCREMENT,", "path TEXT NOT NULL UNIQUE,",
       "name TEXT NOT NULL,", "extension TEXT NOT NULL,", "size_bytes INTEGER NOT NULL,", "created_at INTEGER,",
       "modified_at INTEGER,", "indexed_at INTEGER NOT NULL,", "source_root TEXT NOT NULL,",
       "search_tokens TEXT NOT NULL", ");"},
      {"CREATE INDEX IF NOT EXISTS idx_files_modified ON files(modified_at DESC);"},
      {"CREATE INDEX IF NOT EXISTS idx_files_extension ON files(extension);"},
      {"CREATE INDEX IF NOT EXISTS idx_files_source_root ON files(source_root);"},
      {"CREATE TABLE IF NOT EXISTS organization_actions (", "id INTEGER PRIMARY KEY AUTOINCREMENT,",
       "action_type TEXT NOT NULL,", "title TEXT NOT NULL,", "remark TEXT,", "created_at INTEGER NOT NULL,",
       "reverted_at INTEGER", ");"},
      {"CREATE TABLE IF NOT EXISTS organization_action_files (", "id INTEGER PRIMARY KEY AUTOINCREMENT,",
       "action_id INTEGER NOT NULL,", "original_path TEXT NOT NULL,", "new_path TEXT NOT NULL,",
       "FOREIGN KEY(action_id) REFERENCES organization_actions(id)", ");"},
      {"CREATE INDEX IF NOT EXISTS idx_actions_created ON organization_actions(created_at DESC);"},
      {"CREATE INDEX IF NOT EXISTS idx_action_files_action ON organization_action_files(action_id);"},
  };
  const auto is_index = [&](std::size_t s) { return statements[s][0].starts_with("CREATE INDEX"); };
  std::string text = "\n";
  for (std::size_t s = 0; s < statements.size(); ++s) {
    const auto& lines = statements[s];
    for (std::size_t l = 0; l < lines.size(); ++l) {
      // This is true only for lines that are neither first nor last of a statement with more than
      // one line.
      const bool inner = lines.size() > 1 && l > 0 && l + 1 < lines.size();
      text += std::string(inner ? 12 : 8, ' ') + lines[l] + "\n";
    }
    // index statements that follow one another stand on consecutive lines
    const bool next_is_index = s + 1 < statements.size() && is_index(s) && is_index(s + 1);
    // A blank line follows each statement except the last, and except where one index statement is
    // followed by another. So idx_files_modified and idx_files_extension sit on adjacent lines,
    // while idx_files_source_root is followed by a blank line before the organization_actions
    // table.
    if (s + 1 < statements.size() && !next_is_index) text += "\n";
  }
  // The text starts with a newline and ends with eight spaces after the final newline.
  return text + "        ";
}

TEST(SchemaText, MatchesItsLayout) { EXPECT_EQ(std::string(kSchemaSql), expected_schema()); }

TEST(SetupApp, FirstStartCreatesFolderDatabaseAndSchema) {
  TempDir dir;
  // None of the nested folders exist yet, so setup has to create every level before it can open
  // the database file.
  FixedFolderApp app(dir / "a" / "b" / "com.drovanet.veltrin");
  ASSERT_TRUE(setup_app(app));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "a/b/com.drovanet.veltrin/veltrin.sqlite"));
  auto* state = app.state().find<AppState>();
  ASSERT_NE(state, nullptr);
  auto& db = AppStateTestAccess::connection(*state);
  // Internal tables such as sqlite_sequence, which AUTOINCREMENT creates, are left out by the name
  // filter.
  EXPECT_EQ(query_column(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"files", "organization_action_files", "organization_actions", "scan_roots"}));
  EXPECT_EQ(query_column(db, "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name"),
            (std::vector<std::string>{"idx_action_files_action", "idx_actions_created", "idx_files_extension", "idx_files_modified",
                                      "idx_files_source_root"}));
  // the connection's settings
  EXPECT_EQ(query_int(db, "PRAGMA foreign_keys"), 1);
  // busy_timeout is in milliseconds, so 5000 means waits of up to five seconds on a locked
  // database.
  EXPECT_EQ(query_int(db, "PRAGMA busy_timeout"), 5000);
  // Zero means the main database was opened writable.
  EXPECT_EQ(sqlite3_db_readonly(db.handle(), "main"), 0);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM scan_roots") + query_int(db, "SELECT count(*) FROM files"), 0);
}

TEST_F(AppFixture, ForeignKeysAreEnforcedWithExtendedCodes) {
  // The raw call returns the extended code SQLITE_CONSTRAINT_FOREIGNKEY rather than plain
  // SQLITE_CONSTRAINT, so extended result codes must be enabled on the connection. Action 42 does
  // not exist.
  const int rc = sqlite3_exec(db().handle(),
                              "INSERT INTO organization_action_files (action_id, original_path, new_path) "
                              "VALUES (42, 'a', 'b')",
                              nullptr, nullptr, nullptr);
  EXPECT_EQ(rc, SQLITE_CONSTRAINT_FOREIGNKEY);
  auto insert = db().prepare("INSERT INTO organization_action_files (action_id, original_path, new_path) VALUES (42, 'a', 'b')");
  // The wrapper reports the same failure as SQLite's message text.
  EXPECT_EQ(insert->run().error(), "FOREIGN KEY constraint failed");

  ASSERT_TRUE(db().execute_batch(
      "INSERT INTO organization_actions (action_type, title, created_at) VALUES ('move', 't', 1);"
      "INSERT INTO organization_action_files (action_id, original_path, new_path) VALUES (1, 'a', 'b');"));
  // Deleting a parent that still has child rows is refused as well.
  EXPECT_EQ(db().execute_batch("DELETE FROM organization_actions WHERE id = 1").error(),
            "FOREIGN KEY constraint failed");
}

TEST(SetupApp, LaterStartKeepsRowsAndForeignTables) {
  TempDir dir;
  {
    FixedFolderApp first(dir / "d");
    ASSERT_TRUE(setup_app(first));
    ASSERT_TRUE(AppStateTestAccess::connection(*first.state().find<AppState>()).execute_batch(
        "INSERT INTO scan_roots (path, added_at) VALUES ('/r', 1)"));
  }
  FixedFolderApp second(dir / "d");
  ASSERT_TRUE(setup_app(second));
  EXPECT_EQ(query_int(AppStateTestAccess::connection(*second.state().find<AppState>()), "SELECT count(*) FROM scan_roots"), 1);

  // a files table from elsewhere, without search_tokens, is left as it is
  TempDir other;
  std::filesystem::create_directories(other / "d");
  {
    auto conn = Connection::open((other / "d/veltrin.sqlite").string());
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT, name TEXT, extension TEXT, "
                                    "size_bytes INTEGER, created_at INTEGER, modified_at INTEGER, "
                                    "indexed_at INTEGER, source_root TEXT)"));
  }
  FixedFolderApp third(other / "d");
  // Setup still succeeds here, because CREATE TABLE IF NOT EXISTS skips a table that already
  // exists. The files column list stays without search_tokens.
  ASSERT_TRUE(setup_app(third));
  EXPECT_EQ(query_column(AppStateTestAccess::connection(*third.state().find<AppState>()),
                         "SELECT name FROM pragma_table_info('files') ORDER BY cid"),
            (std::vector<std::string>{"id", "path", "name", "extension", "size_bytes", "created_at",
                                      "modified_at", "indexed_at", "source_root"}));
}

TEST(SetupApp, FailuresGiveTheirTexts) {
  TempDir dir;
  FailingFolderApp unresolved;
  // An error from the data-folder lookup is prefixed with this fixed text.
  EXPECT_EQ(setup_app(unresolved).error(), "Could not resolve app data directory: no home folder");

  test_support::write_file(dir / "plain-file");
  FixedFolderApp under_file(dir / "plain-file" / "data");
  // Creating a folder below a regular file gives the system's error text with no prefix, and no
  // AppState is registered.
  EXPECT_EQ(setup_app(under_file).error(), "Not a directory");
  EXPECT_EQ(under_file.state().find<AppState>(), nullptr);

  // 4096 bytes of 'z' do not form a valid database header, so opening or applying the schema fails
  // with SQLite's text.
  test_support::write_file(dir / "bad" / "veltrin.sqlite", std::string(4096, 'z'));
  FixedFolderApp not_a_db(dir / "bad");
  EXPECT_EQ(setup_app(not_a_db).error(), "file is not a database");
  EXPECT_EQ(not_a_db.state().find<AppState>(), nullptr);

  // The folder name contains the byte 0xFF, which is never valid UTF-8. The failure shows up as
  // SQLite's generic open error.
  FixedFolderApp not_utf8(dir / "bad\xFFname");
  EXPECT_EQ(setup_app(not_utf8).error(), "unable to open database file");

  // A folder standing where the database file should be also gives the generic open error.
  std::filesystem::create_directories(dir / "db-is-folder" / "veltrin.sqlite");
  FixedFolderApp folder_in_place(dir / "db-is-folder");
  EXPECT_EQ(setup_app(folder_in_place).error(), "unable to open database file");
}

// The second setup succeeds but keeps the first AppState and its sqlite handle, so nothing is
// reopened.
TEST(SetupApp, SecondRegistrationKeepsTheFirstState) {
  TempDir dir;
  FixedFolderApp app(dir / "d");
  ASSERT_TRUE(setup_app(app));
  AppState* first = app.state().find<AppState>();
  sqlite3* first_handle = AppStateTestAccess::connection(*first).handle();
  ASSERT_TRUE(setup_app(app));
  EXPECT_EQ(app.state().find<AppState>(), first);
  EXPECT_EQ(AppStateTestAccess::connection(*app.state().find<AppState>()).handle(), first_handle);
}

// manage returns true when it stores the first value of a type and false for a later one. The
// refused value is destroyed at once, so the counter reads 1 while the first value stays reachable
// through find.
TEST(StateRegistry, FirstValueStaysAndTheSecondIsDestroyed) {
  struct Tracked {
    explicit Tracked(int* c) : destroyed(c) {}
    ~Tracked() { ++*destroyed; }
    int* destroyed;
  };
  StateRegistry registry;
  int destroyed = 0;
  EXPECT_EQ(registry.find<Tracked>(), nullptr);
  EXPECT_TRUE(registry.manage(std::make_unique<Tracked>(&destroyed)));
  Tracked* first = registry.find<Tracked>();
  EXPECT_FALSE(registry.manage(std::make_unique<Tracked>(&destroyed)));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(registry.find<Tracked>(), first);
}

}  // namespace
}  // namespace veltrin
