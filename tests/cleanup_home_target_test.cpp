// A move's target folder that begins with "~": the user's home folder, never a folder named "~".
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "cleanup_support.h"
#include "env_var.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;

class HomeTarget : public testing::CleanupFixture {};

TEST_F(HomeTarget, ATildeIsTheHomeFolder) {
  const fs::path home = dir / "home";
  testing::EnvVar home_var("HOME", home.string());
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
      EXPECT_EQ(testing::read_file(dir / c.folder / "a.txt"), "one/a.txt");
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
  EXPECT_EQ(testing::names_in(root_ / "one"), (std::set<std::string>{"a", "a.txt"}));
}

}  // namespace
}  // namespace veltrin
