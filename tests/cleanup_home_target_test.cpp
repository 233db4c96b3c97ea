// A move's target folder that begins with "~": the user's home folder, never a folder named "~";
// and a file moved through a link, which a folder filter finds by every spelling.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "cleanup_support.h"
#include "env_var.h"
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

// A move keeps its target's spelling in the row it stores, links and all. The search and its
// fallback find the file by that spelling, by the real folder and by the root that holds it.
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
    fs::path stored_in;  // the folder as the row spells it
    fs::path real;
  } cases[] = {
      {(dir / "RL/Archive").string(), dir / "RL/Archive", root_ / "Archive"},
      {"~/Archive", dir / "home/Archive", root_ / "u/Archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto done = execute(suggestion("move", {indexed("docs/report.pdf")}, std::nullopt, c.target));
    ASSERT_TRUE(done) << done.error();
    const std::string moved = (c.stored_in / "report.pdf").string();
    ASSERT_EQ(done->files.at(0).new_path, moved);
    ASSERT_EQ(indexed_paths(), (std::vector<std::string>{moved, stays}));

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

}  // namespace
}  // namespace veltrin
