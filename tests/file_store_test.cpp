/*
 * Tests how a single file becomes an index row: file_name_parts splits name and extension,
 * upsert_file reads a real file's size and modified time and writes or updates its row with search
 * tokens, and load_all_files reads the rows back newest first. Files are made in the fixture's
 * temporary folder and their times set with utimensat so the stored values are known exactly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/clock.h"
#include "base/text.h"
#include "file_index/file_store.h"
#include "test_support.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using test_support::AppFixture;

void set_mtime(const fs::path& p, std::int64_t sec, long nsec) {
  // Access and modified times are set to the same second and nanosecond; flags 0 follows a symlink
  // at p.
  const struct timespec times[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

class FileStore : public AppFixture {
 protected:
  // Expects exactly one row; an empty list yields a default record so the later checks fail
  // instead of reading past the end.
  FileRecord only_row() {
    auto files = load_all_files(db());
    EXPECT_TRUE(files) << files.error();
    EXPECT_EQ(files->size(), 1u);
    return files->empty() ? FileRecord{} : files->front();
  }
  std::string tokens_of(const std::string& path) {
    auto stmt = db().prepare("SELECT search_tokens FROM files WHERE path = ?1");
    stmt->bind(1, path);
    EXPECT_TRUE(*stmt->step());
    return *stmt->column_text(0);
  }
};

// The extension is lower-cased, Greek included, and empty for a leading-dot name, a trailing dot
// or no dot; "..hidden" gives "hidden" because its last dot is not at position 0. An invalid byte
// before the dot leaves the extension intact, but one inside it leaves the extension empty.
TEST(FileNameParts, NameAndExtension) {
  const struct {
    const char* path;
    const char* name;
    const char* extension;
  } cases[] = {
      {"/w/Report.PDF", "Report.PDF", "pdf"},
      {"/w/archive.tar.GZ", "archive.tar.GZ", "gz"},
      {"/w/.profile", ".profile", ""},
      {"/w/notes.", "notes.", ""},
      {"/w/README", "README", ""},
      {"/w/..hidden", "..hidden", "hidden"},
      {"/w/ΦΩΤΟ.ΣΑΣ", "ΦΩΤΟ.ΣΑΣ", "σας"},
      {"/w/bad\xFF.txt", "bad\xFF.txt", "txt"},
      {"/w/name.t\xFFx", "name.t\xFFx", ""},
  };
  for (const auto& c : cases) {
    const auto parts = file_name_parts(c.path);
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
}

TEST_F(FileStore, UpsertWritesTheRowAndKeepsItsId) {
  const fs::path file = dir / "Work" / "Report.PDF";
  test_support::write_file(file, "12345");
  // A time just short of the next second, stored as the whole second.
  set_mtime(file, 1700000000, 999999999);
  const std::int64_t before = unix_now();
  ASSERT_TRUE(upsert_file(db(), file, "/root-a"));
  FileRecord first = only_row();
  EXPECT_EQ(first.path, file.string());
  EXPECT_EQ(first.name, "Report.PDF");
  EXPECT_EQ(first.extension, "pdf");
  EXPECT_EQ(first.size_bytes, 5);
  EXPECT_EQ(first.modified_at, 1700000000);  // the fraction is dropped
  EXPECT_GE(first.indexed_at, before);
  EXPECT_EQ(first.source_root, "/root-a");
  // The tokens are the lower-cased name, a space, then the lower-cased full path.
  EXPECT_EQ(tokens_of(file.string()), "report.pdf " + to_lower(file.string()));

  // A second upsert of the same path updates the row in place: same id, new size and root.
  test_support::write_file(file, "123");
  ASSERT_TRUE(upsert_file(db(), file, "/root-b"));
  FileRecord second = only_row();
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.size_bytes, 3);
  EXPECT_EQ(second.source_root, "/root-b");
}

TEST_F(FileStore, FileTimesFromTheEpochOn) {
  const struct {
    std::int64_t sec;
    long nsec;
    std::optional<std::int64_t> stored;
  } cases[] = {
      {0, 0, 0},
      {1, 999999900, 1},
      {-1, 0, std::nullopt},
      {-86400 * 365, 500, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case uses its own file, named after its second, so the rows stay apart.
    const fs::path file = dir / ("t" + std::to_string(c.sec));
    test_support::write_file(file);
    set_mtime(file, c.sec, c.nsec);
    ASSERT_TRUE(upsert_file(db(), file, "/r"));
    auto stmt = db().prepare("SELECT modified_at FROM files WHERE path = ?1");
    stmt->bind(1, file.string());
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(*stmt->column_optional_int(0), c.stored) << c.sec;
  }
}

TEST_F(FileStore, UnicodeAndInvalidNames) {
  // a sigma before a space is final; before ".TXT" it is not (the dot is case-ignorable)
  const fs::path greek = dir / "ΟΔΟΣ 2024.ΣΑΣ.TXT";
  test_support::write_file(greek);
  ASSERT_TRUE(upsert_file(db(), greek, "/r"));
  EXPECT_EQ(tokens_of(greek.string()), "οδος 2024.σασ.txt " + to_lower(dir.path().string()) + "/οδος 2024.σασ.txt");

  const fs::path bad = dir / "b\xFF.Txt";
  test_support::write_file(bad);
  ASSERT_TRUE(upsert_file(db(), bad, "/r"));
  // The path and name keep their bytes; the keywords read them as U+FFFD.
  auto stmt = db().prepare("SELECT name, extension FROM files WHERE path = ?1");
  stmt->bind(1, bad.string());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->column_text(0), "b\xFF.Txt");
  EXPECT_EQ(*stmt->column_text(1), "txt");
  const std::string text = dir.path().string() + "/b\xEF\xBF\xBD.Txt";
  EXPECT_EQ(tokens_of(bad.string()), "b\xEF\xBF\xBD.txt " + to_lower(text));
}

TEST_F(FileStore, MissingFileWritesNothing) {
  // A missing file gives the system's error text and writes no row.
  EXPECT_EQ(upsert_file(db(), dir / "gone.txt", "/r").error(), "No such file or directory");
  EXPECT_TRUE(load_all_files(db())->empty());
}

// Worked order: b by created 400, c by indexed 300, d by modified 200 though indexed 999, a by
// created 50 though modified 100.
TEST_F(FileStore, LoadAllIsNewestFirstByTheFirstPresentTime) {
  ASSERT_TRUE(db().execute_batch(
      "INSERT INTO files (path, name, extension, size_bytes, created_at, modified_at, indexed_at, source_root, "
      "search_tokens) VALUES "
      "('/a', 'a', '', 1, 50, 100, 10, '/', ''),"
      "('/b', 'b', '', 1, 400, NULL, 10, '/', ''),"
      "('/c', 'c', '', 1, NULL, NULL, 300, '/', ''),"
      "('/d', 'd', '', 1, NULL, 200, 999, '/', '')"));
  auto files = load_all_files(db());
  ASSERT_TRUE(files) << files.error();
  std::vector<std::string> order;
  for (const auto& f : *files) order.push_back(f.path);
  EXPECT_EQ(order, (std::vector<std::string>{"/b", "/c", "/d", "/a"}));
  EXPECT_EQ((*files)[1].created_at, std::nullopt);
  EXPECT_EQ((*files)[0].created_at, 400);
}

// One text size_bytes among good rows fails the whole load, and the message names the column.
TEST_F(FileStore, ABadRowFailsTheWholeList) {
  ASSERT_TRUE(db().execute_batch(
      "INSERT INTO files (path, name, extension, size_bytes, indexed_at, source_root, search_tokens) VALUES "
      "('/a', 'a', '', 1, 10, '/', ''), ('/b', 'b', '', 'many', 20, '/', '')"));
  auto files = load_all_files(db());
  ASSERT_FALSE(files);
  EXPECT_NE(files.error().find("size_bytes"), std::string::npos) << files.error();
}

}  // namespace
}  // namespace veltrin
