// A move's target folder that begins with "~": the user's home folder, never a folder named "~";
// and a file moved through a link, which a folder filter finds by every spelling.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "cleanup/action_history.h"
#include "cleanup/reindex.h"
#include "cleanup_support.h"
#include "env_var.h"
#include "file_index/folder_scan.h"
#include "file_index/scan_roots.h"
#include "file_index/search.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;

class HomeTarget : public test_support::CleanupFixture {};

TEST_F(HomeTarget, ATildeIsTheHomeFolder) {
  const fs::path home = dir / "home";
  test_support::EnvVar home_var("HOME", home.string());
  struct Case {
    std::string target;
    std::string folder;  // relative to the temporary folder; empty when refused
    std::string error;
  };
  const Case cases[] = {
      {"~/Documents/Archive", "home/Documents/Archive", ""},
      {" ~ ", "home", ""},
      {"~/", "home", ""},
      {"~/a/../b", "home/b", ""},
      {"a/~/b", "root/one/a/~/b", ""},  // only a first "~" means home
      {"~other/Archive", "", "Another user's home folder (~other) cannot be a target folder; use ~ for your own."},
      {"~~", "", "Another user's home folder (~~) cannot be a target folder; use ~ for your own."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto file = indexed("one/a.txt");
    auto done = execute(suggestion("move", {file}, std::nullopt, c.target));
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(done->files.at(0).new_path, (dir / c.folder / "a.txt").string());
      EXPECT_EQ(test_support::read_file(dir / c.folder / "a.txt"), "one/a.txt");
      fs::remove(dir / c.folder / "a.txt");
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.error);
      EXPECT_TRUE(fs::exists(root_ / "one/a.txt"));
    }
  }

  for (const std::optional<std::string>& unusable : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    home_var.set(unusable);
    const auto file = indexed("one/a.txt");
    auto done = execute(suggestion("move", {file}, std::nullopt, "~/Archive"));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Could not find your home folder: HOME is not an absolute path.");
  }
  // no folder named "~", "~other" or "~~" beside the file
  EXPECT_EQ(test_support::names_in(root_ / "one"), (std::set<std::string>{"a", "a.txt"}));
}

// A move logs its target's spelling, links and all; the row is spelled where the root's walk
// reaches the file. The search and its fallback find the file by the target's spelling, by the
// real folder and by the root that holds it.
TEST_F(HomeTarget, AFileMovedThroughALinkIsFoundByEveryFolderSpelling) {
  fs::create_directories(root_ / "u");
  ASSERT_EQ(fs::canonical(root_), root_);  // the root's rows are spelled by its real path
  ASSERT_TRUE(add_scan_root(state(), root_.string()));
  fs::create_directory_symlink(root_, dir / "RL");
  fs::create_directory_symlink(root_ / "u", dir / "home");
  test_support::EnvVar home_var("HOME", (dir / "home").string());
  const std::string stays = indexed("other/notes.pdf").path;
  const struct {
    std::string target;
    fs::path stored_in;  // the folder as the log spells it
    fs::path real;       // and as the row does
  } cases[] = {
      {(dir / "RL/Archive").string(), dir / "RL/Archive", root_ / "Archive"},
      {"~/Archive", dir / "home/Archive", root_ / "u/Archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto done = execute(suggestion("move", {indexed("docs/report.pdf")}, std::nullopt, c.target));
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ(done->files.at(0).new_path, (c.stored_in / "report.pdf").string());
    const std::string moved = (c.real / "report.pdf").string();
    const auto rows = indexed_paths();
    ASSERT_EQ(std::set<std::string>(rows.begin(), rows.end()), (std::set<std::string>{moved, stays}));

    const struct {
      fs::path folder;
      std::set<std::string> want;
    } filters[] = {
        {c.stored_in, {moved}},
        {c.real, {moved}},
        {root_, {moved, stays}},
        {root_ / "other", {stays}},
        {dir / "RL/other", {stays}},
    };
    for (const auto& f : filters) {
      for (const char* keywords : {"pdf", "nothing-matches"}) {  // a search, then its fallback
        SearchRequest request;
        request.keywords = keywords;
        request.folder_path = f.folder.string();
        auto found = search_files(state(), request);
        ASSERT_TRUE(found) << found.error();
        std::set<std::string> paths;
        for (const auto& record : *found) paths.insert(record.path);
        EXPECT_EQ(paths, f.want) << f.folder << " " << keywords;
      }
    }
    auto forget = db().prepare("DELETE FROM files WHERE path = ?1");
    ASSERT_TRUE(forget && forget->bind(1, moved).run());
  }
}

// A file moved through a link has one row, spelled as the scan spells it when a root's walk
// reaches its real place and else by its real path; the folder filter finds it by the folder
// as written, its real folder and a link to it; its revert leaves no row of it behind.
TEST_F(HomeTarget, AFileMovedThroughALinkHasOneRowUntilItsRevert) {
  fs::create_directories(root_);
  ASSERT_EQ(fs::canonical(root_), root_);
  ASSERT_TRUE(add_scan_root(state(), root_.string()));
  const struct {
    std::string top;        // the case's own folder in the root, and beside it
    std::string target;     // the folder idea; a name is below the file's folder, "docs"
    std::string link;       // relative to the temporary folder
    std::string link_to;    // relative to the temporary folder
    std::string row_in;     // relative to the temporary folder: where the one row is
    std::vector<std::string> found_by;  // folder filters, relative to the temporary folder
  } cases[] = {
      {"in", "ArchLink", "root/in/docs/ArchLink", "root/in/real/Arch", "root/in/real/Arch",
       {"root/in/docs/ArchLink", "root/in/real/Arch", "root/in/real", "in-other-link"}},
      {"out", "ArchLink", "root/out/docs/ArchLink", "out-E/Arch", "out-E/Arch",
       {"root/out/docs/ArchLink", "out-E/Arch", "out-E", "out-other-link"}},
      {"beside", (dir / "beside-ArchLink").string(), "beside-ArchLink", "beside-E/Arch", "beside-E/Arch",
       {"beside-ArchLink", "beside-E/Arch", "beside-E", "beside-other-link"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    const std::string name = c.top + ".txt";
    const fs::path home = root_ / c.top / "docs" / name, row = dir / c.row_in / name;
    fs::create_directories(dir / c.link_to);
    fs::create_directories((dir / c.link).parent_path());
    fs::create_directory_symlink(dir / c.link_to, dir / c.link);
    fs::create_directory_symlink(dir / c.link_to, dir / (c.top + "-other-link"));
    const auto record = indexed(fs::relative(home, root_).string());
    // the rows that name the file, after a scan of every root
    const auto rows_of_file = [&] {
      EXPECT_TRUE(scan_for_search(state(), SearchRequest{}));
      std::vector<std::string> rows;
      for (const auto& path : indexed_paths())
        if (fs::path(path).filename() == name) rows.push_back(path);
      return rows;
    };

    auto done = execute(suggestion("move", {record}, std::nullopt, c.target, "Tidy " + c.top));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->files.at(0).new_path, (dir / c.link / name).string());  // logged as it was built
    EXPECT_EQ(rows_of_file(), std::vector<std::string>{row.string()});
    const auto stored = record_of(row.string());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->source_root, root_.string());
    for (const auto& folder : c.found_by) {
      for (const char* keywords : {c.top.c_str(), "nothing-matches"}) {  // a search, then its fallback
        SearchRequest request;
        request.keywords = keywords;
        request.folder_path = (dir / folder).string();
        ASSERT_TRUE(scan_for_search(state(), request));
        auto found = search_files(state(), request);
        ASSERT_TRUE(found) << found.error();
        std::vector<std::string> paths;
        for (const auto& file : *found) paths.push_back(file.path);
        EXPECT_EQ(paths, std::vector<std::string>{row.string()}) << folder << " " << keywords;
      }
    }

    auto back = revert_organization_action(state(), done->id);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(test_support::read_file(home), fs::relative(home, root_).string());
    EXPECT_EQ(rows_of_file(), std::vector<std::string>{home.string()});
  }
}

// A row an older build stored outside its root, by the real path of a root kept under a link:
// its file moves and comes back, and then has the one row the scan gives it.
TEST_F(HomeTarget, ARowStoredOutsideItsRootComesBackAsTheScanSpellsIt) {
  const fs::path kept = dir / "kept", via = dir / "via";
  fs::create_directories(kept);
  fs::create_directory_symlink(kept, via);
  auto add = db().prepare("INSERT INTO scan_roots (path, added_at) VALUES (?1, 1)");
  ASSERT_TRUE(add && add->bind(1, via.string()).run());
  test_support::write_file(kept / "sub/a.txt", "a");
  ASSERT_TRUE(upsert_file(db(), kept / "sub/a.txt", via.string()));
  FileRecord record;
  record.path = (kept / "sub/a.txt").string();
  record.source_root = via.string();

  auto done = execute(suggestion("move", {record}, std::nullopt, "Archive"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(indexed_paths(), std::vector<std::string>{(via / "sub/Archive/a.txt").string()});
  auto back = revert_organization_action(state(), done->id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(test_support::read_file(kept / "sub/a.txt"), "a");
  ASSERT_TRUE(scan_for_search(state(), SearchRequest{}));
  EXPECT_EQ(indexed_paths(), std::vector<std::string>{(via / "sub/a.txt").string()});
  EXPECT_EQ(record_of((via / "sub/a.txt").string()).value_or(FileRecord{}).source_root, via.string());
}

// Two roots reach the folder a file was moved to through a link, one kept under a link to the
// other: the move writes the row under the file's own root, and the revert removes it, though
// the other root comes first.
TEST_F(HomeTarget, ARevertRemovesTheRowWhicheverRootSpelledIt) {
  const fs::path via = dir / "via";
  fs::create_directories(root_ / "real/Arch");
  fs::create_directory_symlink(root_ / "real/Arch", root_ / "docs-ArchLink");
  fs::create_directory_symlink(root_, via);
  auto add = db().prepare("INSERT INTO scan_roots (path, added_at) VALUES (?1, ?2)");
  ASSERT_TRUE(add && add->bind(1, root_.string()).bind(2, 1).run());
  add = db().prepare("INSERT INTO scan_roots (path, added_at) VALUES (?1, ?2)");
  ASSERT_TRUE(add && add->bind(1, via.string()).bind(2, 2).run());
  const auto record = indexed("a.txt");

  auto done = execute(suggestion("move", {record}, std::nullopt, "docs-ArchLink"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(indexed_paths(), std::vector<std::string>{(root_ / "real/Arch/a.txt").string()});
  auto back = revert_organization_action(state(), done->id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(indexed_paths(), std::vector<std::string>{(root_ / "a.txt").string()});
}

// The index spells a moved file below the stored path of a root whose real path holds its real
// folder (the given root first, when it is one of them), else by its real path.
TEST_F(HomeTarget, TheIndexSpellsAMovedFileAsARootsWalkReachesIt) {
  const fs::path plain = dir / "plain", kept = dir / "kept", via = dir / "via";
  for (const auto& folder : {plain / "real/Arch", kept / "sub", dir / "E/Arch"}) fs::create_directories(folder);
  fs::create_directory_symlink(plain / "real/Arch", plain / "ArchLink");
  fs::create_directory_symlink(dir / "E/Arch", plain / "Out");
  fs::create_directory_symlink(kept, via);  // a root kept under a link's path
  const std::string p = plain.string(), v = via.string(), k = kept.string(), e = (dir / "E").string();
  IndexSpelling spelling(
      {ScanRoot{1, v, 3}, ScanRoot{2, p, 2}, ScanRoot{3, k, 1}, ScanRoot{4, (dir / "gone").string(), 0}});
  const struct {
    std::string path;
    std::string root;  // the root the file had
    IndexRow want;
  } cases[] = {
      {p + "/ArchLink/a.txt", p, {p + "/real/Arch/a.txt", p}},
      {p + "/ArchLink/a.txt", "", {p + "/real/Arch/a.txt", p}},
      {p + "/Out/a.txt", p, {e + "/Arch/a.txt", p}},  // no root reaches it
      {e + "/Arch/a.txt", p, {e + "/Arch/a.txt", p}},
      {p + "/missing/a.txt", p, {p + "/missing/a.txt", p}},  // no real path: as given
      // a folder that two roots reach, one kept under a link: the file's own root, else the first
      {k + "/sub/a.txt", v, {v + "/sub/a.txt", v}},
      {v + "/sub/a.txt", k, {k + "/sub/a.txt", k}},
      {k + "/sub/a.txt", p, {v + "/sub/a.txt", v}},
  };
  for (const auto& c : cases) {
    const IndexRow row = spelling.row_for(c.path, c.root);
    EXPECT_EQ(row.path, c.want.path) << c.path << " in " << c.root;
    EXPECT_EQ(row.source_root, c.want.source_root) << c.path << " in " << c.root;
  }
}

}  // namespace
}  // namespace veltrin
