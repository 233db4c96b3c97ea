#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "file_index/folder_scan.h"
#include "file_index/scan_roots.h"
#include "test_support.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::EffectiveUser;
using testing::make_files;
using testing::write_file;

void set_mtime(const fs::path& p, std::int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class ScanTest : public testing::AppFixture {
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
                        "report.tmp.pdf", ".env", "plain.txt"})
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
  EXPECT_EQ(s.skipped_files, 6u);  // the six temporary names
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
  add_root(root, 1);
  const ScanSummary s = scan();
  EXPECT_EQ(s.scanned_files, 2u);
  EXPECT_EQ(s.skipped_files, 0u);
  EXPECT_EQ(indexed(), (std::vector<std::string>{"root/real.txt", "root/Sub/inner.txt"}));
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

// Root reads every folder, so as root the scan runs as "nobody" for these tests.
TEST_F(ScanTest, UnreadableFolderIsReportedAndTheWalkGoesOn) {
  write_file(root / "A/locked/x.txt");
  write_file(root / "A/open.txt");
  // the unprivileged user must reach the tree and the database's journal
  for (const fs::path& p : {dir.path(), root, root / "A"}) ASSERT_EQ(chmod(p.c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "data").c_str(), 0777), 0);
  ASSERT_EQ(chmod((root / "A/locked").c_str(), 0), 0);
  add_root(root, 1);
  ScanSummary s;
  {
    EffectiveUser nobody(65534);
    s = scan();
  }
  chmod((root / "A/locked").c_str(), 0755);
  EXPECT_EQ(s.scanned_files, 1u);
  EXPECT_EQ(s.errors, std::vector<std::string>{"Could not read " + (root / "A/locked").string() + ": Permission denied"});
}

TEST_F(ScanTest, UnreadableRootIsReportedAndTheOtherRootsScanned) {
  const fs::path locked = dir / "locked";
  write_file(locked / "x.txt");
  write_file(root / "open.txt");
  for (const fs::path& p : {dir.path(), root}) ASSERT_EQ(chmod(p.c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "data").c_str(), 0777), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  add_root(root, 1);
  add_root(locked, 2);  // newer: scanned first
  ScanSummary s;
  {
    EffectiveUser nobody(65534);
    s = scan();
  }
  chmod(locked.c_str(), 0755);
  EXPECT_EQ(s.scanned_files, 1u);
  EXPECT_EQ(s.errors, std::vector<std::string>{"Could not read " + locked.string() + ": Permission denied"});
  EXPECT_EQ(indexed(), std::vector<std::string>{"root/open.txt"});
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
