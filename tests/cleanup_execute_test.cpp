/*
 * Tests of carrying out cleanup suggestions: renaming, moving and stashing files on disk while the
 * file index and the action log in the database stay in step. Each test makes indexed files below
 * a temporary root through the fixture, runs execute on a suggestion, then checks the disk, the
 * index rows and the rows of organization_actions and organization_action_files. Step hooks and
 * statement hooks let a test act in the middle of an execution, to swap a folder for a link, fill
 * names ahead or lock the database at a chosen moment. The order the tests pin down is this: a
 * file's log row is written before that file moves and removed when the move fails, and the index
 * is updated after the move.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "cleanup/action_history.h"
#include "cleanup/sanitize_file_name.h"
#include "cleanup_support.h"
#include "records/json_write.h"
#include "statement_hook.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// The file-row insert exactly as the executor sends it, newlines and indentation included. The
// statement hook in ALockedOrFullLogMovesNothing is given this text to find the moment a file's
// row is due.
constexpr std::string_view kInsertFileSql =
    "\n            INSERT INTO organization_action_files (action_id, original_path, new_path)\n            VALUES "
    "(?1, ?2, ?3)\n            ";

// Error returned when no file of a suggestion needs to move. Every test that gets it also finds no
// action row left behind.
constexpr std::string_view kAlreadyThere =
    "Nothing was moved: the files are already where this suggestion would put them.";

// dir is the temporary folder and root_ is the indexed root inside it, which is why relative paths
// below read "root/...".
class Execute : public test_support::CleanupFixture {
 protected:
  // The files of the action as (original, new) paths relative to the temporary folder.
  std::vector<std::pair<std::string, std::string>> moves(const OrganizationAction& action) {
    // lexically_relative works on the text of the paths alone. A file moved to dir / "Old"
    // therefore reads "Old/a.txt", and one kept under the root reads "root/docs/a.pdf".
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : action.files)
      out.emplace_back(fs::path(f.original_path).lexically_relative(dir.path()).string(),
                       fs::path(f.new_path).lexically_relative(dir.path()).string());
    return out;
  }
  using Moves = std::vector<std::pair<std::string, std::string>>;
};

TEST(SanitizeFileName, ReplacesTheNineCharactersThenTrims) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {{"a/b:c", "a-b-c"},
               {"\"*/:<>?\\|", "---------"},
               {"  Q1: plan/final?  ", "Q1- plan-final-"},
               {"\t\u00a0name.txt\u3000", "name.txt"},
               {"   ", ""},
               {"trailing dots...", "trailing dots..."},
               {"ctrl\x01" "char", "ctrl\x01" "char"},
               {"..", ".."}};
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.want) << c.in;
}

// Both files get one name, so the second is numbered " (1)" before its extension. The action type
// " Rename " is read as rename. indexed_paths lists "Summary (1).pdf" first because a space (0x20)
// sorts before a dot (0x2E).
TEST_F(Execute, RenamesWithCollisionsAndKeepsTheIndexCurrent) {
  const auto a = indexed("docs/a.pdf");
  const auto b = indexed("docs/b.pdf");
  auto done = execute(suggestion(" Rename ", {a, b}, "Summary.pdf"), "  ");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(moves(*done), (Moves{{"root/docs/a.pdf", "root/docs/Summary.pdf"},
                                 {"root/docs/b.pdf", "root/docs/Summary (1).pdf"}}));
  EXPECT_EQ(done->action_type, "rename");
  EXPECT_EQ(done->remark, "  ");  // as sent, not trimmed
  EXPECT_EQ(done->title, "Tidy up");
  EXPECT_FALSE(done->reverted_at);
  EXPECT_EQ(read_file(root_ / "docs/Summary.pdf"), "docs/a.pdf");
  EXPECT_EQ(read_file(root_ / "docs/Summary (1).pdf"), "docs/b.pdf");
  EXPECT_FALSE(fs::exists(root_ / "docs/a.pdf"));
  EXPECT_EQ(indexed_paths(), (std::vector<std::string>{(root_ / "docs/Summary (1).pdf").string(),
                                                       (root_ / "docs/Summary.pdf").string()}));
  // The new index row keeps the source root of the row it replaces.
  EXPECT_EQ(record_of((root_ / "docs/Summary.pdf").string())->source_root, root_.string());

  // the log holds what the command answered
  auto listed = list_organization_actions(state());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // The logged action reads back equal to what execute returned, files and remark included.
  EXPECT_EQ(listed->front(), *done);
}

// Names are sanitised and trimmed. A name that is empty after that, or that is "." or "..", is
// refused, while "..." and "/" (which becomes "-") are accepted. Each case uses its own folder so
// that no two cases collide.
TEST_F(Execute, RenameNames) {
  const struct {
    const char* file;
    std::optional<std::string> name;
    const char* want;  // relative to the root, or the error text
    bool ok;
  } cases[] = {
      {"r2/x.txt", "a/b:c", "r2/a-b-c", true},
      {"r3/x.txt", "notes", "r3/notes", true},
      {"r4/x.txt", "  spaced.md\t", "r4/spaced.md", true},
      {"r5/x.txt", "   ", "This rename suggestion does not include a new name.", false},
      {"r6/x.txt", std::nullopt, "This rename suggestion does not include a new name.", false},
      {"r7/x.txt", "/", "r7/-", true},
      {"r8/x.txt", ".", "This rename suggestion does not include a new name.", false},
      {"r9/x.txt", " .. ", "This rename suggestion does not include a new name.", false},
      {"r10/x.txt", "...", "r10/...", true},
  };
  for (const auto& c : cases) {
    const auto f = indexed(c.file);
    const auto before = count("organization_actions");
    auto done = execute(suggestion("rename", {f}, c.name));
    if (c.ok) {
      ASSERT_TRUE(done) << c.file << ": " << done.error();
      ASSERT_EQ(done->files.size(), 1u);
      EXPECT_EQ(done->files[0].new_path, (root_ / c.want).string());
      EXPECT_EQ(read_file(root_ / c.want), c.file);
    } else {
      ASSERT_FALSE(done) << c.file;
      EXPECT_EQ(done.error(), c.want);
      EXPECT_EQ(read_file(root_ / c.file), c.file);  // untouched
      // The refused file keeps its index row.
      EXPECT_TRUE(record_of((root_ / c.file).string()));
      // the action row stays, with no file
      EXPECT_EQ(count("organization_actions"), before + 1);
    }
  }
  // Only the five accepted cases log a file row: r2, r3, r4, r7 and r10.
  EXPECT_EQ(count("organization_action_files"), 5);
}

TEST_F(Execute, RelativeAndAbsoluteMoveTargets) {
  const auto a = indexed("one/a.txt");
  const auto b = indexed("two/b.txt");
  // A "copy" suggestion is carried out and logged as a move. The relative target is trimmed and
  // joined to each file's own folder.
  auto relative = execute(suggestion("copy", {a, b}, std::nullopt, " Archive/2024 "));
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->action_type, "move");
  EXPECT_EQ(moves(*relative), (Moves{{"root/one/a.txt", "root/one/Archive/2024/a.txt"},
                                     {"root/two/b.txt", "root/two/Archive/2024/b.txt"}}));

  const auto c = indexed("three/a.txt");
  // This reads the index row as the first move left it, so the next suggestion starts from the
  // file's new path.
  const auto moved_a = *record_of((root_ / "one/Archive/2024/a.txt").string());
  const std::string old = (dir / "Old").string();
  // An empty action type is also a move. The absolute target, once trimmed of its spaces and
  // newline, takes both files, and the second a.txt is numbered because the first already stands
  // there.
  auto absolute = execute(suggestion("", {moved_a, c}, std::nullopt, "  " + old + "\n"));
  ASSERT_TRUE(absolute) << absolute.error();
  EXPECT_EQ(moves(*absolute), (Moves{{"root/one/Archive/2024/a.txt", "Old/a.txt"}, {"root/three/a.txt", "Old/a (1).txt"}}));
  EXPECT_EQ(read_file(dir / "Old/a.txt"), "one/a.txt");
  EXPECT_EQ(read_file(dir / "Old/a (1).txt"), "three/a.txt");

  // into the folder that already holds the file: it stays as it is
  const auto d = indexed("four/d.txt");
  // A target equal to the file's own folder means nothing moves, so the whole call fails with
  // kAlreadyThere.
  auto same = execute(suggestion("move", {d}, std::nullopt, (root_ / "four").string()));
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error(), kAlreadyThere);
  EXPECT_EQ(test_support::names_in(root_ / "four"), std::set<std::string>{"d.txt"});

  const auto e = indexed("five/e.txt");
  // No target at all and a blank target fail alike, and the file stays where it is.
  for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    auto missing = execute(suggestion("move", {e}, std::nullopt, blank));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "This move suggestion does not include a target folder.");
  }
  EXPECT_TRUE(fs::exists(root_ / "five/e.txt"));
}

// Each case names the file's present place another way: its own name, its folder, ".", a detour
// through "..", or a link to the folder. All of them resolve to where the file already is.
TEST_F(Execute, AFileAlreadyAtItsDestinationStaysAndIsNotLogged) {
  fs::create_directory_symlink(root_ / "here", dir / "link-to-here");
  const struct {
    const char* what;
    const char* action;
    std::optional<std::string> name;
    std::optional<std::string> folder;  // relative ones are joined to the file's folder
  } cases[] = {
      {"a rename to its own name", "rename", " a.txt ", std::nullopt},
      {"a move into its own folder", "move", std::nullopt, (root_ / "here").string()},
      {"a move to \".\"", "move", std::nullopt, "."},
      {"a move to its folder through \"..\"", "move", std::nullopt, "../here/"},
      {"a move into its folder through a link", "move", std::nullopt, (dir / "link-to-here").string()},
  };
  const auto a = indexed("here/a.txt");
  for (const auto& c : cases) {
    auto done = execute(suggestion(c.action, {a}, c.name, c.folder));
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error(), kAlreadyThere) << c.what;
    EXPECT_EQ(test_support::names_in(root_ / "here"), std::set<std::string>{"a.txt"}) << c.what;
    // The index row is unchanged, field for field.
    EXPECT_EQ(record_of(a.path), a) << c.what;
  }
  EXPECT_EQ(count("organization_actions"), 0);  // no action is left behind

  // beside a file that does move, the one in place is simply not part of the action
  const auto b = indexed("there/a.txt");
  // a is already in here and is left out of the action. b is numbered because a.txt is taken by a.
  auto some = execute(suggestion("move", {a, b}, std::nullopt, (root_ / "here").string()));
  ASSERT_TRUE(some) << some.error();
  EXPECT_EQ(moves(*some), (Moves{{"root/there/a.txt", "root/here/a (1).txt"}}));
  EXPECT_EQ(read_file(root_ / "here/a.txt"), "here/a.txt");

  // two files renamed to one name, one of which has it already
  const auto summary = indexed("docs/Summary.pdf");
  const auto draft = indexed("docs/draft.pdf");
  // Summary.pdf already has the name and is left out, so draft becomes "Summary (1).pdf" beside
  // it.
  auto renamed = execute(suggestion("rename", {summary, draft}, "Summary.pdf"));
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(moves(*renamed), (Moves{{"root/docs/draft.pdf", "root/docs/Summary (1).pdf"}}));
}

TEST_F(Execute, ASimilarFilesSuggestionAcceptedAsItComes) {
  indexed("plans/site plan.dwg");
  indexed("plans/site plan final.dwg");
  indexed("plans/other.txt");
  // The suggestions are listed through the command, as the front end sees them. Only the two dwg
  // files with near names form the "Similar files" group.
  const auto listed = test_support::invoke(app, "cleanup_suggestions", R"({"limit":30})");
  ASSERT_TRUE(listed.ok) << listed.json;
  nlohmann::json similar;
  for (const auto& s : nlohmann::json::parse(listed.json))
    if (s["kind"] == "Similar files") similar = s;
  ASSERT_EQ(similar["files"].size(), 2u) << listed.json;
  // The suggested folder is the one both files already sit in, so accepting the suggestion
  // unchanged moves nothing.
  ASSERT_EQ(similar["suggested_folder"], (root_ / "plans").string());  // the folder they sit in
  const auto accepted =
      test_support::invoke(app, "execute_cleanup_suggestion", nlohmann::json{{"suggestion", similar}, {"remark", nullptr}}.dump());
  EXPECT_FALSE(accepted.ok);
  EXPECT_EQ(nlohmann::json::parse(accepted.json), kAlreadyThere);
  EXPECT_EQ(test_support::names_in(root_ / "plans"),
            (std::set<std::string>{"other.txt", "site plan final.dwg", "site plan.dwg"}));
  EXPECT_EQ(count("organization_actions"), 0);
  // The command lists no actions, which matches the zero rows counted above.
  EXPECT_EQ(nlohmann::json::parse(test_support::invoke(app, "list_organization_actions").json), nlohmann::json::array());
}

TEST_F(Execute, ARelativePathWithoutFolderMovesBelowItsSourceRoot) {
  const fs::path cwd = fs::current_path();
  // Relative file paths resolve against the working directory, so the working directory is set to
  // the temporary folder and restored before any assertion can return early.
  fs::current_path(dir.path());
  test_support::write_file(dir / "loose.txt", "loose");
  FileRecord f;
  f.path = "loose.txt";
  f.source_root = "   ";
  // A blank source root gives no base for a relative file, so the move is refused.
  auto no_base = execute(suggestion("move", {f}, std::nullopt, "Archive"));
  f.source_root = " " + (dir / "base").string() + " ";
  // The padded source root is trimmed and used as the base. "Archive" lands below it, not below
  // the working directory.
  auto done = execute(suggestion("move", {f}, std::nullopt, "Archive"));
  test_support::write_file(dir / "bare.txt", "bare");
  FileRecord bare;
  bare.path = "bare.txt";
  // A bare relative name has no parent folder to rename within.
  auto no_parent = execute(suggestion("rename", {bare}, "x"));
  fs::current_path(cwd);
  ASSERT_FALSE(no_base);
  EXPECT_EQ(no_base.error(), "Could not find a base folder for this move.");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->files[0].new_path, (dir / "base/Archive/loose.txt").string());
  EXPECT_EQ(read_file(dir / "base/Archive/loose.txt"), "loose");
  // The target is built below the base, not below the working directory.
  EXPECT_FALSE(fs::exists(dir / "Archive"));
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "Could not find the parent folder.");
  EXPECT_EQ(read_file(dir / "bare.txt"), "bare");
}

TEST_F(Execute, StashFolderIsNamedBySecondsAndTheSanitisedTitle) {
  const auto a = indexed("s/a.txt");
  const auto b = indexed("t/a.txt");
  const std::int64_t before = unix_now();
  // Once the first file stands in its second's folder, the folders of the seconds after it
  // hold a file of that name too: the second file meets a taken name whichever second it
  // is handled in.
  const std::string titled = "-Q1- plan-final-";
  // The name filling runs once, at the first kRenamed step. std::exchange returns the old value,
  // so every later step returns at once.
  bool first_moved = false;
  auto done = [&] {
    test_support::MoveStepsSeen seen([&](MoveStep step) {
      if (step != MoveStep::kRenamed || std::exchange(first_moved, true)) return;
      const auto folders = test_support::names_in(stash());
      ASSERT_EQ(folders.size(), 1u);
      // The fill starts one second past the first file's folder, which already holds its a.txt,
      // and runs five seconds past now to cover the rest of the execution.
      for (std::int64_t second = std::stoll(*folders.begin()) + 1; second <= unix_now() + 5; ++second)
        test_support::write_file(stash() / (std::to_string(second) + titled) / "a.txt", "taken");
    });
    return execute(suggestion(" Archive ", {a, b}, std::nullopt, std::nullopt, "Q1: plan/final?"));
  }();
  const std::int64_t after = unix_now();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->action_type, "stash");
  EXPECT_EQ(done->title, "Q1: plan/final?");
  ASSERT_EQ(done->files.size(), 2u);
  for (const auto& f : done->files) {
    const fs::path folder = fs::path(f.new_path).parent_path();
    EXPECT_EQ(folder.parent_path(), stash());
    const std::string name = folder.filename().string();
    ASSERT_TRUE(name.ends_with("-Q1- plan-final-")) << name;
    // The sanitised title is stripped from the end of the folder name, and the rest must parse as
    // a second between the start and the end of the execution.
    const std::int64_t seconds = std::stoll(name.substr(0, name.size() - std::string("-Q1- plan-final-").size()));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
  }
  // two files of one name: the second is numbered
  ASSERT_TRUE(first_moved);
  const fs::path first = done->files[0].new_path, second = done->files[1].new_path;
  EXPECT_EQ(first.filename(), "a.txt");
  EXPECT_EQ(second.filename(), "a (1).txt");
  EXPECT_EQ(read_file(first), "s/a.txt");
  EXPECT_EQ(read_file(second), "t/a.txt");

  const auto c = indexed("u/c.txt");
  // A "delete" suggestion is carried out as a stash. A title made only of the nine characters
  // becomes nine dashes after the separating dash.
  auto forbidden = execute(suggestion("delete", {c}, std::nullopt, std::nullopt, "\"*/:<>?\\|"));
  ASSERT_TRUE(forbidden);
  const std::string folder = fs::path(forbidden->files[0].new_path).parent_path().filename().string();
  EXPECT_TRUE(folder.ends_with("----------")) << folder;  // the dash after the seconds, then nine
  EXPECT_EQ(read_file(forbidden->files[0].new_path), "u/c.txt");  // stashed, never deleted

  const auto d = indexed("v/d.txt");
  // A blank title trims to nothing, so the folder name is the seconds and the dash alone.
  auto untitled = execute(suggestion("stash", {d}, std::nullopt, std::nullopt, "  "));
  ASSERT_TRUE(untitled);
  EXPECT_TRUE(fs::path(untitled->files[0].new_path).parent_path().filename().string().ends_with("-"));
}

TEST_F(Execute, StashWithoutADataFolder) {
  const auto a = indexed("s/a.txt");
  // The data-folder resolver is passed in here and fails. Its message follows the fixed prefix in
  // the error.
  auto done = execute_cleanup_suggestion(state(), suggestion("stash", {a}), std::nullopt,
                                         [] { return Result<fs::path>(fail("no home folder")); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Could not resolve Veltrin data folder: no home folder");
  EXPECT_EQ(read_file(root_ / "s/a.txt"), "s/a.txt");
  // The action row is written before the data folder is resolved, so it stays even though no file
  // was moved.
  EXPECT_EQ(count("organization_actions"), 1);  // the action stays, without files
  EXPECT_EQ(count("organization_action_files"), 0);
}

TEST_F(Execute, VanishedFiles) {
  // An empty file list is refused before any action row is written.
  EXPECT_EQ(execute(suggestion("move", {}, std::nullopt, "x")).error(), "This suggestion does not include any files.");
  EXPECT_EQ(count("organization_actions"), 0);

  const auto a = indexed("a.txt");
  const auto b = indexed("b.txt");
  const auto c = indexed("c.txt");
  fs::remove(root_ / "b.txt");
  auto some = execute(suggestion("move", {a, b, c}, std::nullopt, "kept"));
  ASSERT_TRUE(some) << some.error();
  // The missing b is skipped, and a and c still move.
  EXPECT_EQ(moves(*some), (Moves{{"root/a.txt", "root/kept/a.txt"}, {"root/c.txt", "root/kept/c.txt"}}));
  EXPECT_TRUE(record_of((root_ / "b.txt").string()));  // a vanished file's row is not touched

  // all gone, or a folder in a file's place
  fs::create_directories(root_ / "d.txt");
  FileRecord d = a;
  d.path = (root_ / "d.txt").string();
  auto none = execute(suggestion("stash", {a, b, d}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No files were moved. They may have already been moved or removed.");
  // The count is still the single row of the earlier successful move, so a call that moves nothing
  // keeps no row of its own.
  EXPECT_EQ(count("organization_actions"), 1);
  EXPECT_TRUE(fs::is_directory(root_ / "d.txt"));
}

TEST_F(Execute, AFolderThatCannotBeCreatedStopsTheAction) {
  const auto a = indexed("a.txt");
  const auto b = indexed("b.txt");
  // The target "plain/sub" would need a folder below a regular file, which cannot be created.
  test_support::write_file(root_ / "plain", "a regular file");
  auto done = execute(suggestion("move", {a, b}, std::nullopt, "plain/sub"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Not a directory: " + (root_ / "plain/sub").string());
  EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");
  EXPECT_EQ(read_file(root_ / "b.txt"), "b.txt");
  EXPECT_EQ(read_file(root_ / "plain"), "a regular file");
  // The action row stays, but it has no file rows and the index is unchanged.
  EXPECT_EQ(count("organization_actions"), 1);
  EXPECT_EQ(count("organization_action_files"), 0);
  EXPECT_TRUE(record_of((root_ / "a.txt").string()));
}

TEST_F(Execute, AFailureMidwayKeepsWhatWasDone) {
  const auto a = indexed("one/a.txt");
  const auto b = indexed("two/b.txt");
  const auto c = indexed("three/c.txt");
  // A file named Archive in two/ blocks b's target folder. The move stops there, after a has moved
  // and before c is reached.
  test_support::write_file(root_ / "two/Archive", "in the way");
  auto done = execute(suggestion("move", {a, b, c}, std::nullopt, "Archive"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Not a directory: " + (root_ / "two/Archive").string());
  EXPECT_EQ(read_file(root_ / "one/Archive/a.txt"), "one/a.txt");  // moved, logged, indexed
  EXPECT_EQ(read_file(root_ / "two/b.txt"), "two/b.txt");
  EXPECT_EQ(read_file(root_ / "three/c.txt"), "three/c.txt");  // never reached
  auto listed = list_organization_actions(state());
  ASSERT_EQ(listed->size(), 1u);
  ASSERT_EQ(listed->front().files.size(), 1u);
  EXPECT_EQ(listed->front().files[0].new_path, (root_ / "one/Archive/a.txt").string());
  EXPECT_FALSE(record_of((root_ / "one/a.txt").string()));
  EXPECT_TRUE(record_of((root_ / "one/Archive/a.txt").string()));
}

TEST_F(Execute, AReIndexFailureIsReportedAfterTheMoveIsLogged) {
  const auto a = indexed("a.txt");
  // The trigger aborts every insert into files, so the new index row for the moved file cannot be
  // written. The error text is the trigger's message.
  ASSERT_TRUE(db().execute_batch(
      "CREATE TRIGGER no_new_rows BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'index is read-only'); END"));
  auto done = execute(suggestion("move", {a}, std::nullopt, "b"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "index is read-only");
  EXPECT_EQ(read_file(root_ / "b/a.txt"), "a.txt");
  EXPECT_EQ(count("organization_action_files"), 1);      // logged, so it can be reverted
  EXPECT_TRUE(record_of((root_ / "a.txt").string()));    // the old row stays
}

TEST_F(Execute, TheProgramsOwnFilesNeverMove) {
  // The data folder is reached through a link as well. A file refused by its real path must also
  // be refused when it is named through the link.
  const fs::path data = dir / "data";
  fs::create_directory_symlink(data, dir / "link-to-data");
  test_support::write_file(data / "settings.json", "{}");
  // A user's file that only shares a name with a database file outside the data folder is not
  // refused for its name. It is refused below only because of where it is sent.
  test_support::write_file(root_ / "veltrin.sqlite-journal", "a user's file of that name");
  ASSERT_TRUE(upsert_file(db(), root_ / "veltrin.sqlite-journal", root_.string()));
  // Builds a record by hand rather than from the index, with the file's folder as its source root.
  auto file = [](const fs::path& p) {
    FileRecord f;
    f.path = p.string();
    f.source_root = p.parent_path().string();
    return f;
  };
  const std::string own = "This file belongs to Veltrin itself and cannot be moved: ";
  const std::string into = "Files cannot be moved into Veltrin's own data folder: ";
  const struct {
    const char* action;
    fs::path path;
    std::optional<std::string> target;
    std::string error;
  } cases[] = {
      {"move", data / "veltrin.sqlite", (dir / "elsewhere").string(), own + (data / "veltrin.sqlite").string()},
      {"stash", data / "veltrin.sqlite", std::nullopt, own + (data / "veltrin.sqlite").string()},
      {"rename", data / "settings.json", std::nullopt, own + (data / "settings.json").string()},
      {"move", dir / "link-to-data/veltrin.sqlite", (dir / "elsewhere").string(),
       own + (dir / "link-to-data/veltrin.sqlite").string()},
      {"move", root_ / "veltrin.sqlite-journal", data.string(), into + data.string()},
      {"move", root_ / "veltrin.sqlite-journal", "../data/", into + data.string()},
      {"move", root_ / "veltrin.sqlite-journal", (dir / "link-to-data/sub").string(),
       into + (dir / "link-to-data/sub").string()},
  };
  for (const auto& c : cases) {
    auto done = execute(suggestion(c.action, {file(c.path)}, "renamed.txt", c.target));
    ASSERT_FALSE(done) << c.path;
    EXPECT_EQ(done.error(), c.error);
  }
  EXPECT_EQ(count("organization_actions"), 0);  // refused before anything was written
  EXPECT_EQ(test_support::names_in(data), (std::set<std::string>{"settings.json", "veltrin.sqlite"}));
  EXPECT_EQ(read_file(root_ / "veltrin.sqlite-journal"), "a user's file of that name");

  // stashed files are the user's: they move out of the stash, and into it
  const auto stashed = execute(suggestion("stash", {indexed("a.txt")}));
  ASSERT_TRUE(stashed) << stashed.error();
  auto out = execute(suggestion("move", {file(stashed->files[0].new_path)}, std::nullopt, root_.string()));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");
  auto in = execute(suggestion("move", {file(root_ / "a.txt")}, std::nullopt, (stash() / "kept").string()));
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(read_file(stash() / "kept/a.txt"), "a.txt");
}

// A folder swapped for a link to the data folder after the early check, as the move begins:
// the move checks the folders it opens and refuses.
TEST_F(Execute, AFolderSwappedForALinkToTheDataFolderAsTheMoveBegins) {
  // The folder is swapped at the first kStarting step, after the early check has passed. Only the
  // move's own check of the folders it opens can then see the link.
  const fs::path data = dir / "data";
  // The stash root must exist so that stash_folder can list it when the hook fires.
  fs::create_directories(stash());
  const std::string own = "This file belongs to Veltrin itself and cannot be moved: ";
  const std::string into = "Files cannot be moved into Veltrin's own data folder: ";
  // At kStarting the action's stash folder should be the only entry in the stash. Otherwise this
  // gives an empty path.
  const auto stash_folder = [&] {
    const auto names = test_support::names_in(stash());
    return names.size() == 1 ? stash() / *names.begin() : fs::path();
  };
  const struct {
    const char* action;
    const char* rel;  // the file, below the root
    std::function<fs::path()> swapped;
    std::string error;  // after the text, the path of the swapped folder
  } cases[] = {
      {"move", "m/veltrin.sqlite-journal", [&] { return root_ / "m/Archive"; }, into},
      {"stash", "s/veltrin.sqlite-journal", stash_folder, into},
      // the file's own folder: the database's name there is the database itself
      {"move", "o/veltrin.sqlite", [&] { return root_ / "o"; }, own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const auto file = indexed(c.rel);
    // the action's lock file is the one name the data folder may gain
    auto data_before = test_support::names_in(data);
    data_before.insert("veltrin.sqlite.actions-lock");
    fs::path folder;
    auto done = [&] {
      test_support::MoveStepsSeen seen([&](MoveStep step) {
        // folder is empty only until the first swap, so each case swaps exactly once.
        if (step != MoveStep::kStarting || !folder.empty()) return;
        folder = c.swapped();
        // The real folder is kept aside as "-away", and the link takes its name.
        fs::rename(folder, folder.string() + "-away");
        fs::create_directory_symlink(data, folder);
      });
      return execute(suggestion(c.action, {file}, std::nullopt, "Archive"));
    }();
    ASSERT_FALSE(folder.empty());
    ASSERT_FALSE(done);
    // For the "own" case the refusal names the database inside the linked folder. The other cases
    // name the linked folder itself.
    EXPECT_EQ(done.error(), c.error + (c.error == own ? (folder / "veltrin.sqlite").string() : folder.string()));
    EXPECT_EQ(test_support::names_in(data), data_before);
    EXPECT_EQ(count("organization_action_files"), 0);
    // The file's index row is untouched.
    EXPECT_TRUE(record_of(file.path));
  }
  EXPECT_EQ(read_file(root_ / "m/veltrin.sqlite-journal"), "m/veltrin.sqlite-journal");
  EXPECT_EQ(read_file(root_ / "s/veltrin.sqlite-journal"), "s/veltrin.sqlite-journal");
  // The file in o sits in the folder that was set aside, where the rename left it.
  EXPECT_EQ(read_file(root_ / "o-away/veltrin.sqlite"), "o/veltrin.sqlite");
  // The database inside the linked folder still opens and reads.
  EXPECT_TRUE(list_organization_actions(state()));  // the database is whole
}

TEST_F(Execute, ALongTitleIsCutToFitTheFolderName) {
  std::string title;
  // Each of these characters takes three bytes in UTF-8.
  for (int i = 0; i < 100; ++i) title += "整";  // 300 bytes
  auto done = execute(suggestion("stash", {indexed("a.txt")}, std::nullopt, std::nullopt, title));
  ASSERT_TRUE(done) << done.error();
  const std::string folder = fs::path(done->files[0].new_path).parent_path().filename().string();
  EXPECT_LE(folder.size(), 255u);
  // With ten digits of seconds and one dash, 244 bytes are left for the title. 81 whole characters
  // fill 243 of them, giving 254 bytes in all; the bounds allow for a different digit count.
  EXPECT_GE(folder.size(), 253u);  // only what does not fit is cut, at a character boundary
  EXPECT_TRUE(is_valid_utf8(folder));
  const std::string seconds = folder.substr(0, folder.find('-'));
  // The text before the dash must round-trip as a number, so it holds digits alone with no leading
  // zero.
  EXPECT_EQ(std::to_string(std::stoll(seconds)), seconds);
  EXPECT_TRUE(title.starts_with(folder.substr(seconds.size() + 1)));
  EXPECT_EQ(read_file(done->files[0].new_path), "a.txt");
  EXPECT_EQ(done->title, title);  // the action keeps the whole title
}

TEST_F(Execute, ARelativeTargetIsNormalisedBeforeItIsLogged) {
  const auto report = indexed("proj/report.txt");
  const auto notes = indexed("proj/notes.txt");
  // "../Archive" from proj resolves to root/Archive, and the log stores that resolved path.
  auto up = execute(suggestion("move", {report}, std::nullopt, "../Archive"));
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(moves(*up), (Moves{{"root/proj/report.txt", "root/Archive/report.txt"}}));
  // "./x//y/." collapses to proj/x/y.
  auto dotted = execute(suggestion("move", {notes}, std::nullopt, "./x//y/."));
  ASSERT_TRUE(dotted) << dotted.error();
  EXPECT_EQ(moves(*dotted), (Moves{{"root/proj/notes.txt", "root/proj/x/y/notes.txt"}}));
  EXPECT_EQ(indexed_paths(), (std::vector<std::string>{(root_ / "Archive/report.txt").string(),
                                                       (root_ / "proj/x/y/notes.txt").string()}));
  // the logged path holds when the folder it was written from is gone
  fs::remove_all(root_ / "proj");
  // The revert works from the logged, normalised paths, and it recreates proj to put the file
  // back.
  ASSERT_TRUE(revert_organization_action(state(), up->id));
  EXPECT_EQ(read_file(root_ / "proj/report.txt"), "proj/report.txt");
}

TEST_F(Execute, ALinkIsPassedOverLikeAFileThatIsGone) {
  const auto real = indexed("target.txt");
  // The link's target is relative, so it points at target.txt in its own folder.
  ASSERT_EQ(::symlink("target.txt", (root_ / "relative.lnk").c_str()), 0);
  FileRecord link = real;
  link.path = (root_ / "relative.lnk").string();
  // A link is skipped like a missing file. With nothing else in the suggestion, nothing moves.
  auto none = execute(suggestion("move", {link}, std::nullopt, "Archive"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No files were moved. They may have already been moved or removed.");
  auto some = execute(suggestion("move", {link, real}, std::nullopt, "Archive"));
  ASSERT_TRUE(some) << some.error();
  EXPECT_EQ(moves(*some), (Moves{{"root/target.txt", "root/Archive/target.txt"}}));
  // The link is left in place, still holding the same target text.
  EXPECT_EQ(fs::read_symlink(root_ / "relative.lnk"), "target.txt");
}

TEST_F(Execute, AFileIsLoggedBeforeItMovesAndUnloggedWhenItCannot) {
  const auto a = indexed("in/a.txt");
  {
    // With the append-only flag on the source folder, the file cannot be removed from it. The move
    // fails after the file's row was logged, and that row is taken out again.
    test_support::AppendOnlyFolder locked(root_ / "in");
    if (!locked.ok()) GTEST_SKIP() << "this file system does not take the append-only flag";
    auto done = execute(suggestion("move", {a}, std::nullopt, (dir / "out").string()));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Operation not permitted: " + (root_ / "in").string());
  }
  EXPECT_EQ(read_file(root_ / "in/a.txt"), "in/a.txt");
  EXPECT_EQ(test_support::names_in(dir / "out"), std::set<std::string>{});
  // The failed move left no file row behind, so the count below belongs to the next execute alone.
  EXPECT_EQ(count("organization_action_files"), 0);

  // the row stands while the file moves
  std::int64_t rows_while_moving = -1;
  auto done = [&] {
    // Each step overwrites the count, so the value checked is the one seen at the last step.
    test_support::MoveStepsSeen seen([&](MoveStep) {
      auto stmt = db().prepare("SELECT count(*) FROM organization_action_files");
      if (stmt && *stmt->step()) rows_while_moving = *stmt->column_int(0);
    });
    return execute(suggestion("move", {a}, std::nullopt, (dir / "out").string()));
  }();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(rows_while_moving, 1);
}

TEST_F(Execute, ALockedOrFullLogMovesNothing) {
  const auto a = indexed("a.txt");
  // A 50 ms busy timeout makes the held lock fail the insert quickly instead of waiting.
  sqlite3_busy_timeout(db().handle(), 50);
  auto other = Connection::open((dir / "data/veltrin.sqlite").string());
  ASSERT_TRUE(other);
  {
    // another copy of the program holds the database from the moment the file's row is due
    test_support::StatementHook hold(db(), std::string(kInsertFileSql), 1, [&] {
      EXPECT_TRUE(other->execute_batch("BEGIN EXCLUSIVE"));
    });
    auto locked = execute(suggestion("move", {a}, std::nullopt, "Archive"));
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "database is locked");
  }
  // Releases the other connection's lock before the second half of the test.
  ASSERT_TRUE(other->execute_batch("ROLLBACK"));
  EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");
  EXPECT_FALSE(fs::exists(root_ / "Archive/a.txt"));

  // the log's pages are full and the database may not grow
  ASSERT_TRUE(db().execute_batch("PRAGMA synchronous = OFF"));
  auto pages = db().prepare("PRAGMA page_count");
  ASSERT_TRUE(pages && *pages->step());
  // The database may not grow past its present pages.
  ASSERT_TRUE(db().execute_batch("PRAGMA max_page_count = " + std::to_string(*pages->column_int(0))));
  // Rows of halving sizes, from 512 bytes down to 1, are inserted until each size fails. This
  // fills the free space so tightly that the next file row cannot fit.
  for (std::size_t size = 512; size > 0; size /= 2) {
    auto filler = db().prepare("INSERT INTO organization_action_files (action_id, original_path, new_path) VALUES (1, ?1, '')");
    while (filler->bind(1, std::string(size, 'f')).run()) sqlite3_reset(filler->handle());
  }
  const auto rows = count("organization_action_files");
  auto full = execute(suggestion("move", {a}, std::nullopt, "Archive"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "database or disk is full");
  EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");
  EXPECT_FALSE(fs::exists(root_ / "Archive/a.txt"));
  // The failed insert moved nothing and left the row count as it was.
  EXPECT_EQ(count("organization_action_files"), rows);
}

TEST_F(Execute, ThroughTheCommand) {
  const auto a = indexed("a.txt");
  // The suggestion goes to the command as the JSON that cleanup_suggestion_to_json writes, with a
  // null remark.
  nlohmann::json s = nlohmann::json::parse(to_json_text(suggestion("move", {a}, std::nullopt, "Done"),
                                                        cleanup_suggestion_to_json));
  const auto answer = test_support::invoke(app, "execute_cleanup_suggestion",
                                      nlohmann::json{{"suggestion", s}, {"remark", nullptr}}.dump());
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto action = nlohmann::json::parse(answer.json);
  EXPECT_EQ(action["action_type"], "move");
  // A null remark comes back as null, not as an empty string.
  EXPECT_TRUE(action["remark"].is_null());
  EXPECT_EQ(action["files"][0]["new_path"], (root_ / "Done/a.txt").string());

  const auto bad = test_support::invoke(app, "execute_cleanup_suggestion", R"({"suggestion":{},"remark":5})");
  EXPECT_FALSE(bad.ok);
  // An object without an id is refused while the arguments are read, with the command's argument
  // error.
  EXPECT_EQ(nlohmann::json::parse(bad.json).get<std::string>(),
            "invalid args `suggestion` for command `execute_cleanup_suggestion`: missing field `id`");
  const auto empty = test_support::invoke(app, "execute_cleanup_suggestion",
                                     R"({"suggestion":["i","k","a","t","r",null,null,null,[]]})");
  EXPECT_EQ(nlohmann::json::parse(empty.json), "This suggestion does not include any files.");
}

}  // namespace
}  // namespace veltrin
