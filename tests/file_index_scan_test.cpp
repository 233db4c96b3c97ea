#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "file_index/folder_filter.h"
#include "file_index/folder_scan.h"
#include "file_index/scan_roots.h"
#include "file_index/search.h"
#include "test_support.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using test_support::EffectiveUser;
using namespace std::chrono_literals;
using test_support::clock_stepping_by;
using test_support::make_files;
using test_support::write_file;

const std::string kMatchLimitMessage =
    "Stopped after indexing 8000 matching files. Choose a smaller folder or search with the current results.";

void set_mtime(const fs::path& p, std::int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Runs the rest of a test in another working folder.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(old_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path old_;
};

class ScanTest : public test_support::AppFixture {
 protected:
  // Roots are written directly so that their added_at (and so the walk order) is fixed.
  void add_root(const fs::path& path, std::int64_t added_at) {
    auto stmt = db().prepare("INSERT INTO scan_roots (path, added_at) VALUES (?1, ?2)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, path.string()).bind(2, added_at).run());
  }

  ScanSummary scan(const SearchRequest& request = {}) {
    auto result = scan_for_search(state(), request);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result ? *result : ScanSummary{};
  }

  // Indexed paths relative to the test folder, in the order they were first indexed.
  std::vector<std::string> indexed() {
    std::vector<std::string> out;
    auto stmt = db().prepare("SELECT path FROM files ORDER BY id");
    while (*stmt->step()) out.push_back(fs::path(*stmt->column_text(0)).lexically_relative(dir.path()).string());
    return out;
  }

  // The indexed paths as stored, in the order they were first indexed.
  std::vector<std::string> stored_paths() {
    std::vector<std::string> out;
    auto stmt = db().prepare("SELECT path FROM files ORDER BY id");
    while (*stmt->step()) out.push_back(*stmt->column_text(0));
    return out;
  }

  // The indexed paths in text order, for comparing with a set of expected rows.
  std::vector<std::string> sorted_stored_paths() {
    std::vector<std::string> out = stored_paths();
    std::sort(out.begin(), out.end());
    return out;
  }

  // A scan that finds the folder `locked` unreadable.
  ScanSummary scan_with_locked_folder(const fs::path& locked) {
    // the unprivileged user must reach the tree and the database's journal
    for (const fs::path& p : {dir.path(), root, locked.parent_path()}) EXPECT_EQ(chmod(p.c_str(), 0755), 0);
    EXPECT_EQ(chmod((dir / "data").c_str(), 0777), 0);
    EXPECT_EQ(chmod(locked.c_str(), 0), 0);
    ScanSummary s;
    {
      EffectiveUser nobody(65534);
      s = scan();
    }
    chmod(locked.c_str(), 0755);
    return s;
  }

  std::map<std::string, std::string> source_roots() {
    std::map<std::string, std::string> out;
    auto stmt = db().prepare("SELECT path, source_root FROM files");
    while (*stmt->step()) out[*stmt->column_text(0)] = *stmt->column_text(1);
    return out;
  }

  fs::path root = dir / "root";
};

TEST_F(ScanTest, NoRootsGivesZeros) { EXPECT_EQ(scan(), ScanSummary{}); }

TEST_F(ScanTest, NamesFoldersAndDotFiles) {
  for (const char* f : {"~$Budget.xlsx", "setup.TMP", "movie.part", "page.crdownload", "x.temp", "y.download",
                        "n\xFE.tmp", "report.tmp.pdf", ".env", "plain.txt"})
    write_file(root / f);
  write_file(root / "Work/.env");
  write_file(root / "Work/.hidden/a.txt");
  write_file(root / "Work/node_modules/b.txt");
  write_file(root / "Windows/c.txt");
  write_file(root / ".cache/d.txt");
  write_file(root / "Work/deep/er/e.txt");
  add_root(root, 1);

  const ScanSummary s = scan();
  EXPECT_EQ(s.errors, std::vector<std::string>{});
  EXPECT_EQ(s.skipped_files, 7u);  // the seven temporary names
  EXPECT_EQ(s.scanned_files, 4u);
  auto got = indexed();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"root/.env", "root/Work/deep/er/e.txt", "root/plain.txt",
                                           "root/report.tmp.pdf"}));
}

TEST_F(ScanTest, WalkOrderKnownFoldersThenByteOrder) {
  for (const char* folder : {"beta", "Music", "alpha", "Zeta", "Documents", "Movies", "downloads", "Pictures",
                             "DESKTOP", "Ärger"})
    write_file(root / folder / "f.txt");
  write_file(root / "top.txt");
  add_root(root, 1);
  EXPECT_EQ(scan().scanned_files, 11u);
  EXPECT_EQ(indexed(), (std::vector<std::string>{"root/top.txt", "root/downloads/f.txt", "root/DESKTOP/f.txt",
                                                 "root/Documents/f.txt", "root/Pictures/f.txt", "root/Movies/f.txt",
                                                 "root/Music/f.txt", "root/Zeta/f.txt", "root/alpha/f.txt",
                                                 "root/beta/f.txt", "root/Ärger/f.txt"}));
}

TEST_F(ScanTest, SortWalkFoldersIsStableAndByteOrdered) {
  std::vector<fs::path> folders{"/r/b", "/q/Music", "/r/a", "/r/Music", "/q/b", "/r/Desktop", "/r/B"};
  sort_walk_folders(folders);
  EXPECT_EQ(folders, (std::vector<fs::path>{"/r/Desktop", "/q/Music", "/r/Music", "/r/B", "/r/a", "/r/b", "/q/b"}));
}

TEST_F(ScanTest, LinksAreNeverFollowed) {
  const fs::path outside = dir / "outside";
  write_file(outside / "secret.txt");
  write_file(root / "real.txt");
  write_file(root / "Sub/inner.txt");
  fs::create_directory_symlink(outside, root / "linked_dir");
  fs::create_directory_symlink(outside, root / "Sub/linked_dir");
  fs::create_symlink(root / "real.txt", root / "link.txt");
  fs::create_symlink(root / "Sub/inner.txt", root / "Sub/link.txt");
  fs::create_symlink(root / "gone.txt", root / "Sub/dangling.txt");
  add_root(root, 1);
  // also on a file system whose listings report no entry kinds
  for (const EntryTypes types : {EntryTypes::as_listed, EntryTypes::looked_up}) {
    ASSERT_TRUE(db().execute_batch("DELETE FROM files"));
    ScanEnvironment environment;
    environment.entry_types = types;
    auto s = scan_for_search(state(), SearchRequest{}, unix_now(), environment);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->scanned_files, 2u);
    EXPECT_EQ(s->skipped_files, 0u);
    EXPECT_EQ(s->errors, std::vector<std::string>{});
    EXPECT_EQ(indexed(), (std::vector<std::string>{"root/real.txt", "root/Sub/inner.txt"}));
  }
}

TEST_F(ScanTest, DeletedRootIsReportedAndOthersScanned) {
  const fs::path gone = dir / "gone";
  write_file(root / "a.txt");
  add_root(gone, 2);
  add_root(root, 1);
  const ScanSummary s = scan();
  EXPECT_EQ(s.errors, std::vector<std::string>{"Folder no longer exists: " + gone.string()});
  EXPECT_EQ(s.scanned_files, 1u);
}

TEST_F(ScanTest, FolderFilterInsideOneRoot) {
  const fs::path other = dir / "other";
  write_file(root / "outside.txt");
  write_file(root / "Proj/in.txt");
  write_file(root / "Proj/deeper/in2.txt");
  write_file(root / "Else/no.txt");
  write_file(other / "o1.txt");
  write_file(other / "Sub/o2.txt");
  add_root(root, 2);
  add_root(other, 1);
  SearchRequest request;
  request.folder_path = " " + (root / "Proj").string() + "/ ";
  const ScanSummary s = scan(request);
  // root's walk starts at Proj; other is walked whole and each of its files skipped
  EXPECT_EQ(s.scanned_files, 2u);
  EXPECT_EQ(s.skipped_files, 2u);
  EXPECT_EQ(indexed(), (std::vector<std::string>{"root/Proj/in.txt", "root/Proj/deeper/in2.txt"}));
  EXPECT_EQ(source_roots()[(root / "Proj/in.txt").string()], root.string());
}

TEST_F(ScanTest, FolderFilterWithANulByteCannotBeRead) {
  // The text names no folder: the walk starts at the root and no path is built from it.
  write_file(root / "Proj/in.txt");
  write_file(root / "out.txt");
  add_root(root, 1);
  SearchRequest request;
  request.folder_path = (root / "Proj").string() + std::string(1, '\0') + "x";
  const ScanSummary s = scan(request);
  EXPECT_EQ(s.scanned_files, 0u);
  EXPECT_EQ(s.skipped_files, 2u);
  EXPECT_TRUE(indexed().empty());
}

TEST_F(ScanTest, FolderFilterNamingAFileGivesNothingFromThatRootAndNoMessage) {
  // The file is the start folder: it cannot be listed, so the root offers no file at all.
  write_file(root / "plan.txt");
  write_file(root / "Sub/b.txt");
  add_root(root, 1);
  SearchRequest request;
  request.folder_path = (root / "plan.txt").string();
  EXPECT_EQ(scan(request), ScanSummary{});
  EXPECT_TRUE(indexed().empty());
}

TEST_F(ScanTest, FolderFilterOutsideAllRoots) {
  write_file(root / "a.txt");
  write_file(root / "Sub/b.txt");
  add_root(root, 1);
  SearchRequest request;
  request.folder_path = (dir / "elsewhere").string();
  const ScanSummary s = scan(request);
  EXPECT_EQ(s.scanned_files, 0u);
  EXPECT_EQ(s.skipped_files, 2u);
  EXPECT_TRUE(s.errors.empty());
}

TEST_F(ScanTest, FolderFilterIsTakenAtItsRealPath) {
  const fs::path outside = dir / "outside";
  write_file(outside / "secret.txt");
  write_file(root / "top.txt");
  write_file(root / "Proj/in.txt");
  write_file(root / "Proj/deeper/in2.txt");
  fs::create_directory_symlink(root / "Proj", root / "ProjLink");
  fs::create_directory_symlink(outside, root / "out");
  add_root(root, 1);
  const std::string top = (root / "top.txt").string();
  const std::string in = (root / "Proj/in.txt").string();
  const std::string in2 = (root / "Proj/deeper/in2.txt").string();
  const std::string r = root.string();
  const struct {
    std::string folder;
    std::vector<std::string> rows;
    std::uint64_t skipped;
  } cases[] = {
      // every spelling of one folder indexes its files once, under their own paths
      {r + "/Proj", {in, in2}, 0},
      {r + "/./Proj", {in, in2}, 0},
      {r + "//Proj", {in, in2}, 0},
      {r + "/Proj/deeper/..", {in, in2}, 0},
      {r + "/ProjLink", {in, in2}, 0},
      // a link out of every root names no folder of the root: nothing from outside comes in
      {r + "/out", {}, 3},
      // the folder that holds the root: every file of the root passes
      {r + "/..", {top, in, in2}, 0},
      // a relative text names no folder, wherever the program runs
      {"root/Proj", {}, 3},
  };
  const WorkingFolder in_test_folder(dir.path());
  for (const auto& c : cases) {
    ASSERT_TRUE(db().execute_batch("DELETE FROM files"));
    SearchRequest request;
    request.folder_path = c.folder;
    const ScanSummary s = scan(request);
    EXPECT_EQ(stored_paths(), c.rows) << c.folder;
    EXPECT_EQ(s.scanned_files, c.rows.size()) << c.folder;
    EXPECT_EQ(s.skipped_files, c.skipped) << c.folder;
    EXPECT_EQ(s.errors, std::vector<std::string>{}) << c.folder;
  }
}

// The search and its fallback read a folder filter by the scan's rule: whatever the spelling,
// they answer exactly the rows that the scan stored for it, though the index holds more.
TEST_F(ScanTest, SearchAndFallbackFindWhatTheScanStoredForEverySpelling) {
  const fs::path outside = dir / "outside";
  write_file(outside / "d.txt");
  write_file(root / "top.txt");
  write_file(root / "sub/a.txt");
  write_file(root / "sub/deep/b.txt");
  write_file(root / "other/c.txt");
  fs::create_directory_symlink(root / "sub", root / "lnk");
  fs::create_directory_symlink(outside, root / "out");
  add_root(root, 1);
  const std::string r = root.string();
  const std::vector<std::string> in_sub{r + "/sub/a.txt", r + "/sub/deep/b.txt"};
  const struct {
    std::string folder;
    std::vector<std::string> rows;  // sorted
  } cases[] = {
      {r + "/sub", in_sub},
      {r + "/sub/", in_sub},
      {r + "/./sub", in_sub},
      {r + "//sub", in_sub},
      {r + "/sub/.", in_sub},
      {r + "/other/../sub", in_sub},
      {r + "/lnk", in_sub},
      {r + "/..", {r + "/other/c.txt", r + "/sub/a.txt", r + "/sub/deep/b.txt", r + "/top.txt"}},  // holds the root
      {r + "/out", {}},  // a link out of the roots: nothing of a root
      {"root/sub", {}},  // a relative text names no folder
  };
  const auto sorted_paths = [&](const SearchRequest& request) {
    auto result = search_files(state(), request);
    EXPECT_TRUE(result) << (result ? "" : result.error());
    std::vector<std::string> paths;
    if (result)
      for (const auto& record : *result) paths.push_back(record.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  const WorkingFolder in_test_folder(dir.path());
  for (const auto& c : cases) {
    ASSERT_TRUE(db().execute_batch("DELETE FROM files"));
    SearchRequest request;
    request.folder_path = c.folder;
    const ScanSummary s = scan(request);
    EXPECT_EQ(sorted_stored_paths(), c.rows) << "scan " << c.folder;
    EXPECT_EQ(s.scanned_files, c.rows.size()) << "scan " << c.folder;

    scan();  // the whole root in the index: rows outside the folder must stay out
    request.keywords = "TXT";
    EXPECT_EQ(sorted_paths(request), c.rows) << "search " << c.folder;
    request.keywords = "nothing-matches";
    EXPECT_EQ(sorted_paths(request), c.rows) << "fallback " << c.folder;
  }
}

// A root kept under a link's path has its rows under that path; a filter given by the real
// path still finds them, in the scan and in the search.
TEST_F(ScanTest, FolderFilterFindsTheRowsOfARootKeptThroughALink) {
  write_file(root / "sub/a.txt");
  write_file(root / "top.txt");
  const fs::path through = dir / "through";
  fs::create_directory_symlink(root, through);
  add_root(through, 1);
  SearchRequest request;
  request.folder_path = (root / "sub").string();
  EXPECT_EQ(scan(request).scanned_files, 1u);
  const std::vector<std::string> want{(through / "sub/a.txt").string()};
  EXPECT_EQ(stored_paths(), want);
  scan();
  for (const char* keywords : {"TXT", "nothing-matches"}) {
    request.keywords = keywords;
    auto result = search_files(state(), request);
    ASSERT_TRUE(result);
    std::vector<std::string> found;
    for (const auto& record : *result) found.push_back(record.path);
    EXPECT_EQ(found, want) << keywords;
  }
}

// Every root that covers a filter counts: with two roots kept through links to one folder, the
// files below the filter are stored under both, and the search finds the rows of both.
TEST_F(ScanTest, AFilterCoveredByTwoRootsFindsTheRowsOfBoth) {
  write_file(root / "sub/a.txt");
  write_file(root / "top.txt");
  // Both roots are links to one folder, so neither its real path nor one root's spelling
  // stands for the other root's rows.
  const fs::path one = dir / "one", two = dir / "two", sub_link = dir / "sub-link";
  fs::create_directory_symlink(root, one);
  fs::create_directory_symlink(root, two);
  fs::create_directory_symlink(root / "sub", sub_link);  // a spelling that neither root's rows use
  add_root(one, 1);
  add_root(two, 2);
  const std::vector<std::string> want{(one / "sub/a.txt").string(), (two / "sub/a.txt").string()};
  for (const fs::path& folder : {one / "sub", two / "sub", root / "sub", sub_link}) {
    ASSERT_TRUE(db().execute_batch("DELETE FROM files"));
    SearchRequest request;
    request.folder_path = folder.string();
    EXPECT_EQ(scan(request).scanned_files, 2u) << folder;
    EXPECT_EQ(sorted_stored_paths(), want) << folder;
    scan();
    for (const char* keywords : {"TXT", "nothing-matches"}) {
      request.keywords = keywords;
      auto result = search_files(state(), request);
      ASSERT_TRUE(result) << result.error();
      std::vector<std::string> found;
      for (const auto& record : *result) found.push_back(record.path);
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, want) << folder << " " << keywords;
    }
  }
}

// A move stores a file that no root's walk reaches at its real path: a filter finds such a row
// through its own real path, whatever root the row names.
TEST(FolderFilterRows, ARowAtTheFiltersRealPathPassesWhateverItsRoot) {
  test_support::TempDir dir;
  fs::create_directories(dir / "E/Arch");
  fs::create_directories(dir / "R");
  fs::create_directory_symlink(dir / "E/Arch", dir / "L");
  const std::string e = (dir / "E").string(), r = (dir / "R").string();
  const FolderFilter filter = FolderFilter::resolve((dir / "L").string(), {ScanRoot{1, r, 1}});
  const struct {
    std::string path;
    std::string source_root;
    bool passes;
  } cases[] = {
      {e + "/Arch/a.txt", "", true},
      {e + "/Arch/deeper/a.txt", r, true},
      {(dir / "L/a.txt").string(), "", true},
      {e + "/Other/a.txt", "", false},
      {e + "/a.txt", r, false},
      {r + "/a.txt", r, false},
  };
  for (const auto& c : cases) EXPECT_EQ(filter.holds(c.path, c.source_root), c.passes) << c.path << " in " << c.source_root;

  // A row an older build stored outside its root at another link's spelling: read at its
  // folder's real path, it lies in the real folder, not in the one beside it.
  fs::create_directories(dir / "E/Other");
  fs::create_directory_symlink(dir / "E/Arch", dir / "L2");
  const std::string older_row = (dir / "L2/a.txt").string();
  for (const auto& [folder, passes] : {std::pair{e + "/Arch", true}, std::pair{e + "/Other", false}})
    EXPECT_EQ(FolderFilter::resolve(folder, {ScanRoot{1, r, 1}}).holds(older_row, r), passes) << folder;
}

// Keywords find names that differ from them only in letter case, by full case folding, in
// the scan and in the search alike.
TEST_F(ScanTest, KeywordsIgnoreLetterCaseInScanAndSearch) {
  const std::string bad_name = "bad\xFF-Bericht.txt";  // not UTF-8: stored with its bytes
  const std::vector<std::string> names{"ΟΔΟΣ.pdf", "Straße.pdf",   "STRASSE-plan.txt", "İstanbul.txt",
                                       "ДОКЛАД.docx", "報告.txt", bad_name,           "unrelated.md"};
  for (const auto& name : names) write_file(root / "Docs" / name);
  add_root(root, 1);
  const std::string docs = (root / "Docs").string() + "/";
  const struct {
    std::string keywords;
    std::vector<std::string> found;  // sorted; none: the search falls back to the newest files
  } cases[] = {
      {"ΟΔΟΣ", {docs + "ΟΔΟΣ.pdf"}},  // the keyword's final sigma, the path's ordinary one
      {"οδοσ", {docs + "ΟΔΟΣ.pdf"}},
      {"STRASSE", {docs + "STRASSE-plan.txt", docs + "Straße.pdf"}},
      {"straße", {docs + "STRASSE-plan.txt", docs + "Straße.pdf"}},
      {"İSTANBUL", {docs + "İstanbul.txt"}},
      {"i\u0307stanbul", {docs + "İstanbul.txt"}},
      {"istanbul", {}},  // the dotted capital I folds to i and a combining dot
      {"доклад", {docs + "ДОКЛАД.docx"}},
      {"報告", {docs + "報告.txt"}},
      {"BERICHT", {docs + bad_name}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db().execute_batch("DELETE FROM files"));
    SearchRequest request;
    request.keywords = c.keywords;
    const ScanSummary s = scan(request);
    EXPECT_EQ(sorted_stored_paths(), c.found) << "scan " << c.keywords;
    EXPECT_EQ(s.skipped_files, names.size() - c.found.size()) << "scan " << c.keywords;
  }
  scan();
  for (const auto& c : cases) {
    SearchRequest request;
    request.keywords = c.keywords;
    auto result = search_files(state(), request);
    ASSERT_TRUE(result) << result.error();
    std::vector<std::string> found;
    for (const auto& record : *result) found.push_back(record.path);
    std::sort(found.begin(), found.end());
    if (c.found.empty()) {
      EXPECT_EQ(found.size(), names.size()) << "search " << c.keywords;  // the fallback: every file
    } else {
      EXPECT_EQ(found, c.found) << "search " << c.keywords;
    }
  }
}

TEST_F(ScanTest, NestedRootsCheckTwiceAndKeepTheEarlierRoot) {
  const fs::path inner = root / "Inner";
  write_file(inner / "x.txt");
  add_root(root, 1);   // added earlier: listed last, walked last
  add_root(inner, 2);
  const ScanSummary s = scan();
  EXPECT_EQ(s.scanned_files, 2u);
  EXPECT_EQ(indexed(), std::vector<std::string>{"root/Inner/x.txt"});
  EXPECT_EQ(source_roots()[(inner / "x.txt").string()], root.string());
}

TEST_F(ScanTest, FiltersTypeTimeAndKeywords) {
  write_file(root / "Plans/Site-Plan.PDF");
  write_file(root / "Plans/late.pdf");
  write_file(root / "Plans/notes.txt");
  write_file(root / "Plans/noext");
  write_file(root / "Other/site.pdf");
  set_mtime(root / "Plans/Site-Plan.PDF", 1000);
  set_mtime(root / "Plans/late.pdf", 1001);
  set_mtime(root / "Other/site.pdf", 1000);
  add_root(root, 1);
  SearchRequest request;
  request.extension = ".pdf";
  request.date_to = 1000;  // inclusive upper bound
  request.keywords = "plans";
  const ScanSummary s = scan(request);
  EXPECT_EQ(s.scanned_files, 1u);
  EXPECT_EQ(s.skipped_files, 4u);
  EXPECT_EQ(indexed(), std::vector<std::string>{"root/Plans/Site-Plan.PDF"});
}

TEST_F(ScanTest, FailedUpsertIsReportedAndCountedNowhere) {
  ASSERT_TRUE(db().execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.name = 'bad.txt' BEGIN SELECT RAISE(ABORT, 'refused'); "
      "END;"));
  write_file(root / "A/bad.txt");
  write_file(root / "A/good.txt");
  add_root(root, 1);
  const ScanSummary s = scan();
  EXPECT_EQ(s.scanned_files, 1u);
  EXPECT_EQ(s.skipped_files, 0u);
  EXPECT_EQ(s.errors, std::vector<std::string>{(root / "A/bad.txt").string() + ": refused"});
  EXPECT_EQ(indexed(), std::vector<std::string>{"root/A/good.txt"});
}

// Counts the transactions that a connection commits while this lives.
class CommitCount {
 public:
  explicit CommitCount(Connection& db) : db_(db.handle()) { sqlite3_commit_hook(db_, &CommitCount::on_commit, this); }
  ~CommitCount() { sqlite3_commit_hook(db_, nullptr, nullptr); }
  CommitCount(const CommitCount&) = delete;
  CommitCount& operator=(const CommitCount&) = delete;
  int commits() const { return commits_; }

 private:
  static int on_commit(void* self) {
    ++static_cast<CommitCount*>(self)->commits_;
    return 0;
  }
  sqlite3* db_;
  int commits_ = 0;
};

TEST_F(ScanTest, BatchesAreWrittenByTime) {
  const struct {
    std::string what;
    std::vector<std::string> entries;  // below the root; one ending in "/" is an empty folder
    std::chrono::milliseconds step;    // how far the clock moves at each reading
    int commits;
  } cases[] = {
      {"a scan shorter than one batch writes once", {"A/1.txt", "A/2.txt", "B/3.txt"}, 0ms, 1},
      {"a batch that is due is written before the next file", {"A/1.txt", "A/2.txt", "B/3.txt"}, 1000ms, 3},
      {"empty folders do not hold a found file back", {"A/a.txt", "B/1/", "B/2/", "B/3/", "B/4/", "C/c.txt"}, 100ms, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path case_root = dir / ("case" + std::to_string(++n));
    std::uint64_t files = 0;
    for (const auto& entry : c.entries) {
      if (entry.ends_with('/')) {
        fs::create_directories(case_root / entry);
      } else {
        write_file(case_root / entry);
        ++files;
      }
    }
    ASSERT_TRUE(db().execute_batch("DELETE FROM scan_roots"));
    add_root(case_root, n);
    CommitCount count(db());
    auto result = scan_for_search(state(), SearchRequest{}, unix_now(), clock_stepping_by(c.step));
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    EXPECT_EQ(result->scanned_files, files) << c.what;
    EXPECT_EQ(count.commits(), c.commits) << c.what;
  }
}

TEST_F(ScanTest, AnUpsertThatLosesTheTransactionFailsTheScan) {
  // RAISE(ROLLBACK) undoes the whole transaction, as a full disk would
  ASSERT_TRUE(db().execute_batch(
      "CREATE TRIGGER lose BEFORE INSERT ON files WHEN NEW.name = 'bad.txt' BEGIN SELECT RAISE(ROLLBACK, 'disk gone'); "
      "END;"));
  for (const char* f : {"A/a.txt", "A/bad.txt", "A/c.txt"}) write_file(root / f);
  add_root(root, 1);
  auto result = scan_for_search(state(), SearchRequest{});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "disk gone");
  EXPECT_TRUE(indexed().empty());
  EXPECT_NE(sqlite3_get_autocommit(db().handle()), 0);
}

TEST_F(ScanTest, UnreadableFolderIsReportedAndTheWalkGoesOn) {
  write_file(root / "A/locked/x.txt");
  write_file(root / "A/open.txt");
  add_root(root, 1);
  const ScanSummary s = scan_with_locked_folder(root / "A/locked");
  EXPECT_EQ(s.scanned_files, 1u);
  EXPECT_EQ(s.errors, std::vector<std::string>{"Could not read " + (root / "A/locked").string() + ": Permission denied"});
}

TEST_F(ScanTest, UnreadableRootIsReportedAndTheOtherRootsScanned) {
  const fs::path locked = dir / "locked";
  write_file(locked / "x.txt");
  write_file(root / "open.txt");
  add_root(root, 1);
  add_root(locked, 2);  // newer: scanned first
  const ScanSummary s = scan_with_locked_folder(locked);
  EXPECT_EQ(s.scanned_files, 1u);
  EXPECT_EQ(s.errors, std::vector<std::string>{"Could not read " + locked.string() + ": Permission denied"});
  EXPECT_EQ(indexed(), std::vector<std::string>{"root/open.txt"});
}

TEST_F(ScanTest, MessagesKeepTheWalkOrderAndTheStopMessageComesLast) {
  // The rows that fail are written with their batch, after the walk has met the locked
  // folder; their messages still come where the walk found them.
  ASSERT_TRUE(db().execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.name = 'bad.txt' BEGIN SELECT RAISE(ABORT, 'refused'); "
      "END;"));
  write_file(root / "A/bad.txt");
  write_file(root / "B/locked/x.txt");
  write_file(root / "C/bad.txt");
  make_files(root / "D", static_cast<int>(kScanMatchLimit) + 1, ".txt");
  add_root(root, 1);
  const ScanSummary s = scan_with_locked_folder(root / "B/locked");
  EXPECT_EQ(s.scanned_files, kScanMatchLimit);
  EXPECT_EQ(s.errors, (std::vector<std::string>{(root / "A/bad.txt").string() + ": refused",
                                                "Could not read " + (root / "B/locked").string() + ": Permission denied",
                                                (root / "C/bad.txt").string() + ": refused", kMatchLimitMessage}));
}

// Lowers the limit of open descriptors for one test and restores it afterwards.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &old_);
    struct rlimit lowered = old_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &old_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

 private:
  struct rlimit old_ {};
};

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(ScanTest, DeepTreeNeedsNoDescriptorPerLevel) {
  // A tree deeper than the descriptors left: the walk has no depth limit, so the
  // files at every level are indexed and nothing is reported.
  fs::path deep = root / "A";
  for (int level = 0; level < 120; ++level) {
    write_file(deep / "f.txt");
    deep /= "d";
  }
  write_file(deep / "bottom.txt");
  add_root(root, 1);
  ScanSummary s;
  {
    OpenFileLimit limit(open_descriptors() + 40);
    s = scan();
  }
  EXPECT_EQ(s.errors, std::vector<std::string>{});
  EXPECT_EQ(s.scanned_files, 121u);
}

TEST_F(ScanTest, ScanNeverChangesTheTree) {
  write_file(root / "a.txt", "alpha");
  write_file(root / "Sub/b.pdf", "beta");
  set_mtime(root / "a.txt", 5000);
  const auto snapshot = [&] {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out[e.path()] = {e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
    return out;
  };
  const auto before = snapshot();
  add_root(root, 1);
  scan();
  EXPECT_EQ(snapshot(), before);
}

// Limits, exactly at their edges.

TEST_F(ScanTest, MatchLimitStopsWithMessageOnTheNextFile) {
  make_files(root / "A", 8001, ".txt");
  add_root(root, 1);
  const ScanSummary s = scan();
  EXPECT_EQ(s.scanned_files, 8000u);
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors.back(),
            "Stopped after indexing 8000 matching files. Choose a smaller folder or search with the current results.");
  // the rows indexed before the stop are committed
  EXPECT_NE(sqlite3_get_autocommit(db().handle()), 0);
  EXPECT_EQ(indexed().size(), 8000u);
}

TEST_F(ScanTest, MatchLimitCountsTheFilesWaitingToBeWritten) {
  // No batch is ever due: the second root's files wait until, with the first root's 500
  // rows, they reach the limit.
  const fs::path small = dir / "small";
  make_files(small / "A", 500, ".txt");
  make_files(root / "A", static_cast<int>(kScanMatchLimit) + 1, ".txt");
  add_root(small, 2);  // newer: walked first
  add_root(root, 1);
  auto result = scan_for_search(state(), SearchRequest{}, unix_now(), clock_stepping_by(0ms));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->scanned_files, kScanMatchLimit);
  EXPECT_EQ(result->errors, std::vector<std::string>{kMatchLimitMessage});
  EXPECT_EQ(indexed().size(), kScanMatchLimit);
}

TEST_F(ScanTest, MatchLimitReachedAtTheEndOfAWalkStopsSilently) {
  make_files(root / "A", 8000, ".txt");
  make_files(root / "B", 3, ".txt");
  add_root(root, 1);
  const ScanSummary s = scan();
  EXPECT_EQ(s.scanned_files, 8000u);
  EXPECT_EQ(s.skipped_files, 0u);
  EXPECT_TRUE(s.errors.empty());
}

TEST_F(ScanTest, CheckLimitCountsTheLastFileAndStopsOnTheNext) {
  make_files(root / "A", 35001, ".txt");
  add_root(root, 1);
  SearchRequest request;
  request.extension = "pdf";
  const ScanSummary s = scan(request);
  EXPECT_EQ(s.skipped_files, 35000u);
  EXPECT_EQ(s.errors, std::vector<std::string>{
                          "Stopped after checking 35000 files. Choose a smaller folder or add more search details."});
}

TEST_F(ScanTest, CheckLimitExactlyReachedHasNoMessage) {
  make_files(root / "A", 35000, ".txt");
  add_root(root, 1);
  SearchRequest request;
  request.extension = "pdf";
  const ScanSummary s = scan(request);
  EXPECT_EQ(s.skipped_files, 35000u);
  EXPECT_TRUE(s.errors.empty());
}

}  // namespace
}  // namespace veltrin
