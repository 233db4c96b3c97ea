/*
 * Exercises adding, listing and removing scan roots against the fixture's database, checking both
 * the returned lists and the rows left behind. The ScanRoots fixture wraps add_scan_root so that
 * it expects success, inserts bare files rows with a chosen source_root, and reads back every
 * indexed path in sorted order. add turns any spelling of a folder into one canonical row and
 * returns the whole list. Bad paths fail with fixed texts and store nothing. remove matches files
 * rows on the exact source_root text and undoes both of its deletes when either fails. SQLite's
 * own message is passed through on database errors.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "file_index/scan_roots.h"
#include "test_support.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using test_support::AppFixture;

class ScanRoots : public AppFixture {
 protected:
  // Returns the full root list after the add. On failure it records a non-fatal expectation and
  // yields an empty vector, so callers that ASSERT on the size stop before they index into it.
  std::vector<ScanRoot> add(const fs::path& p) {
    auto r = add_scan_root(state(), p.string());
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<ScanRoot>{};
  }
  // Only path and source_root vary. The other NOT NULL columns get fixed filler values so the
  // insert meets the schema. The ASSERT inside this void helper ends only the helper, not the
  // calling test.
  void index_row(const std::string& path, const std::string& root) {
    auto stmt = db().prepare(
        "INSERT INTO files (path, name, extension, size_bytes, indexed_at, source_root, search_tokens) "
        "VALUES (?1, 'n', '', 0, 0, ?2, '')");
    ASSERT_TRUE(stmt->bind(1, path).bind(2, root).run());
  }
  // Sorting by path gives a fixed order that whole vectors can be compared against.
  std::vector<std::string> indexed_paths() {
    std::vector<std::string> out;
    auto stmt = db().prepare("SELECT path FROM files ORDER BY path");
    while (*stmt->step()) out.push_back(*stmt->column_text(0));
    return out;
  }
};

// The four spellings are a trailing slash, the plain path, a detour through "..", and a symlink.
// After each add there is still exactly one row, with id 1 and the canonical path, so later forms
// reuse the first row instead of inserting another.
TEST_F(ScanRoots, SameFolderInAnyFormIsOneCanonicalRoot) {
  fs::create_directories(dir / "Projects");
  fs::create_symlink(dir / "Projects", dir / "link");
  const std::string canonical = fs::canonical(dir / "Projects").string();
  for (const std::string& form : std::vector<std::string>{(dir / "Projects").string() + "/", (dir / "Projects").string(),
                                 (dir / "Projects/../Projects").string(), (dir / "link").string()}) {
    const auto roots = add(form);
    ASSERT_EQ(roots.size(), 1u) << form;
    EXPECT_EQ(roots[0].path, canonical);
    EXPECT_EQ(roots[0].id, 1);
  }
}

// The cases are a regular file, a missing path, a path below a file, the empty string, and a path
// with an embedded NUL character. Each one must fail with its exact text.
TEST_F(ScanRoots, AddRefusesFilesAndMissingPaths) {
  test_support::write_file(dir / "notes.txt");
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {dir / "notes.txt", "Please choose an existing folder."},
      {dir / "missing", "Could not read folder: No such file or directory"},
      {dir / "notes.txt" / "below", "Could not read folder: Not a directory"},
      {"", "Could not read folder: No such file or directory"},
      {(dir / "notes.txt").string() + std::string(1, '\0') + "x", "Could not read folder: Invalid argument"},
  };
  for (const auto& c : cases) {
    auto r = add_scan_root(state(), c.path.string());
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
  // None of the failed adds may leave a row behind.
  EXPECT_TRUE(list_scan_roots(state())->empty());
}

// The direct inserts get ids 1, 2 and 3 in insert order. Listing sorts by added_at descending, so
// 300, 200, 100 gives ids 2, 3, 1.
TEST_F(ScanRoots, ListIsNewestFirstAndAddKeepsTheFirstRow) {
  ASSERT_TRUE(db().execute_batch(
      "INSERT INTO scan_roots (path, added_at) VALUES ('/old', 100);"
      "INSERT INTO scan_roots (path, added_at) VALUES ('/new', 300);"
      "INSERT INTO scan_roots (path, added_at) VALUES ('/mid', 200);"));
  auto roots = list_scan_roots(state());
  ASSERT_TRUE(roots);
  EXPECT_EQ(*roots, (std::vector<ScanRoot>{{2, "/new", 300}, {3, "/mid", 200}, {1, "/old", 100}}));

  fs::create_directories(dir / "r");
  const auto after = add(dir / "r");
  // The new root is expected first, so its added_at must sort above 300.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].path, fs::canonical(dir / "r").string());
  const auto again = add(dir / "r");
  // Adding the same folder again returns an identical list: no new row, and the existing id and
  // added_at are unchanged.
  EXPECT_EQ(again, after);
}

// Row 2.txt lies inside a's folder but belongs to b. Row 4.txt's root only shares a's text as a
// prefix. Both must survive removing a, which shows the delete compares source_root for equality
// and does not test path prefixes.
TEST_F(ScanRoots, RemoveDeletesOnlyThatRootsRows) {
  fs::create_directories(dir / "a" / "inner");
  fs::create_directories(dir / "b");
  add(dir / "a");
  add(dir / "b");
  const std::string a = fs::canonical(dir / "a").string(), b = fs::canonical(dir / "b").string();
  index_row(a + "/1.txt", a);
  index_row(a + "/inner/2.txt", b);  // inside a, but indexed under b
  index_row(b + "/3.txt", b);
  index_row(a + "x/4.txt", a + "x");  // a root whose text merely starts like a's

  // An unknown id is not an error: nothing is deleted and both roots are returned.
  const auto unknown = remove_scan_root(state(), 99);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->size(), 2u);
  EXPECT_EQ(indexed_paths().size(), 4u);

  auto left = remove_scan_root(state(), 1);
  ASSERT_TRUE(left) << left.error();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].path, b);
  EXPECT_EQ(indexed_paths(), (std::vector<std::string>{a + "/inner/2.txt", a + "x/4.txt", b + "/3.txt"}));
  EXPECT_TRUE(fs::exists(dir / "a" / "inner"));  // nothing on disk is touched
}

// The trigger aborts every delete on files. remove deletes the root row first, then the files
// rows. Both rows must survive, which shows the two deletes share one transaction that is rolled
// back. A non-zero autocommit flag confirms no transaction stays open afterwards.
TEST_F(ScanRoots, RemoveThatFailsBetweenItsDeletesChangesNothing) {
  fs::create_directories(dir / "a");
  const std::string a = fs::canonical(dir / "a").string();
  add(dir / "a");
  index_row(a + "/1.txt", a);
  // the files delete fails after the root row is gone: both must stay
  ASSERT_TRUE(db().execute_batch(
      "CREATE TRIGGER refuse BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
  auto failed = remove_scan_root(state(), 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_EQ(list_scan_roots(state())->size(), 1u);
  EXPECT_EQ(indexed_paths(), std::vector<std::string>{a + "/1.txt"});
  EXPECT_NE(sqlite3_get_autocommit(db().handle()), 0);  // no transaction left open
}

TEST_F(ScanRoots, DatabaseFailuresAreReported) {
  // With the table gone, list and remove each return SQLite's message text unchanged.
  ASSERT_TRUE(db().execute_batch("DROP TABLE scan_roots"));
  EXPECT_EQ(list_scan_roots(state()).error(), "no such table: scan_roots");
  EXPECT_EQ(remove_scan_root(state(), 1).error(), "no such table: scan_roots");
}

}  // namespace
}  // namespace veltrin
