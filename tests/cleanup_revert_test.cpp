#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "cleanup/action_history.h"
#include "cleanup_support.h"
#include "file_index/folder_scan.h"
#include "file_index/scan_roots.h"
#include "file_index/search.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// Dates in error texts are local times: the tests read them in UTC.
class UtcZone : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcZone);

class Revert : public test_support::CleanupFixture {
 protected:
  // A revert indexes a file it brings back only where a root reaches it.
  void SetUp() override {
    CleanupFixture::SetUp();
    add_root(root_.string());
  }
  OrganizationAction stash_all(const std::vector<std::string>& rels) {
    std::vector<FileRecord> files;
    for (const auto& rel : rels) files.push_back(indexed(rel));
    auto done = execute(suggestion("stash", files));
    EXPECT_TRUE(done) << done.error();
    return done ? *done : OrganizationAction{};
  }
  Result<std::vector<OrganizationAction>> revert(std::int64_t id) { return revert_organization_action(state(), id); }
  std::optional<std::int64_t> reverted_at(std::int64_t id) { return test_support::reverted_at(db(), id); }
  std::int64_t row_id(const fs::path& p) {
    const auto record = record_of(p.string());
    return record ? record->id : -1;
  }
  // Gives the action a title and a known date: 14 November 2023, 22:13:20 UTC.
  void date_action(std::int64_t id, const std::string& title) {
    auto stmt = db().prepare("UPDATE organization_actions SET title = ?1, created_at = 1700000000 WHERE id = ?2");
    ASSERT_TRUE(stmt->bind(1, title).bind(2, id).run());
  }
  static std::string held_back_text(const std::string& title, const std::string& path) {
    return "Cannot revert yet: first revert the later action \"" + title +
           "\" of Nov 14, 2023, 22:13, which moved a file from or to this file's place: " + path;
  }
  // Moves the file at `path` on into the folder under the root, as a later action.
  Result<OrganizationAction> move_on(const std::string& path, const std::string& folder) {
    FileRecord file;
    file.path = path;
    return execute(suggestion("move", {file}, std::nullopt, (root_ / folder).string()));
  }
  // a.txt stashed, then moved on from the stash to b/, then from b/ to c/: the three actions.
  struct MovedOnTwice {
    OrganizationAction stash, to_b, to_c;
  };
  MovedOnTwice stash_and_move_on_twice() {
    MovedOnTwice done{stash_all({"a.txt"}), {}, {}};
    auto to_b = move_on(done.stash.files.at(0).new_path, "b");
    EXPECT_TRUE(to_b) << to_b.error();
    if (to_b) done.to_b = *to_b;
    auto to_c = move_on(done.to_b.files.at(0).new_path, "c");
    EXPECT_TRUE(to_c) << to_c.error();
    if (to_c) done.to_c = *to_c;
    return done;
  }
  void add_root(const std::string& path) {
    auto stmt = db().prepare("INSERT INTO scan_roots (path, added_at) VALUES (?1, 1)");
    ASSERT_TRUE(stmt->bind(1, path).run());
  }
  // The index agrees with the disk: below each root, the rows are the files a plain walk of it
  // finds (links not followed), and no row anywhere names a file that is not there.
  void expect_rows_match_the_disk() {
    const auto rows = indexed_paths();
    for (const auto& row : rows) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(row))) << row;
    auto roots = load_scan_roots(db());
    ASSERT_TRUE(roots) << roots.error();
    for (const ScanRoot& root : *roots) {
      std::set<std::string> walked, indexed;
      std::error_code ec;
      for (fs::recursive_directory_iterator it(root.path, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && !it->is_symlink()) walked.insert(it->path().string());
      for (const auto& row : rows)
        if (path_starts_with_components(row, root.path)) indexed.insert(row);
      EXPECT_EQ(indexed, walked) << root.path;
    }
  }
};

TEST_F(Revert, MovesBackLastFirstAndReindexes) {
  const auto action = stash_all({"a.txt", "sub/b.txt", "c.txt"});
  ASSERT_EQ(action.files.size(), 3u);
  fs::remove(root_ / "sub");  // the emptied folder is made again
  auto list = revert(action.id);
  ASSERT_TRUE(list) << list.error();
  for (const char* rel : {"a.txt", "sub/b.txt", "c.txt"}) EXPECT_EQ(read_file(root_ / rel), rel);
  // new index rows in the order the files came back: c, then b, then a
  EXPECT_LT(row_id(root_ / "c.txt"), row_id(root_ / "sub/b.txt"));
  EXPECT_LT(row_id(root_ / "sub/b.txt"), row_id(root_ / "a.txt"));
  EXPECT_EQ(indexed_paths().size(), 3u);  // the stash rows are gone
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE(list->front().reverted_at);
  EXPECT_EQ(list->front().files, action.files);  // the log keeps its files

  auto again = revert(action.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "This action has already been reverted.");
}

TEST_F(Revert, AFileThatCannotComeBackDoesNotStopTheOthers) {
  const auto action = stash_all({"a.txt", "b.txt", "c.txt"});
  fs::remove(action.files[1].new_path);
  auto failed = revert(action.id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot revert because this file is missing: " + action.files[1].new_path);
  EXPECT_EQ(read_file(root_ / "c.txt"), "c.txt");  // handled before the missing one
  EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");  // and after it
  EXPECT_FALSE(fs::exists(action.files[0].new_path));
  EXPECT_FALSE(reverted_at(action.id));

  // a second try passes over the files already back and meets the same one
  auto retry = revert(action.id);
  ASSERT_FALSE(retry);
  EXPECT_EQ(retry.error(), "Cannot revert because this file is missing: " + action.files[1].new_path);
  EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");

  // once the file is where the action left it again, a revert finishes the action
  test_support::write_file(action.files[1].new_path, "b.txt");
  ASSERT_TRUE(revert(action.id));
  EXPECT_TRUE(reverted_at(action.id));
  EXPECT_EQ(read_file(root_ / "b.txt"), "b.txt");
  EXPECT_EQ(indexed_paths(), (std::vector<std::string>{(root_ / "a.txt").string(), (root_ / "b.txt").string(),
                                                       (root_ / "c.txt").string()}));
}

TEST_F(Revert, AFileAlreadyBackIsPassedOver) {
  // a logged file that never moved (a kill, or a move that failed after its row was written)
  const auto never = indexed("never.txt");
  ASSERT_TRUE(db().execute_batch("INSERT INTO organization_actions (action_type, title, created_at) VALUES ('move', 't', 1)"));
  const std::int64_t logged_only = sqlite3_last_insert_rowid(db().handle());
  auto row = db().prepare("INSERT INTO organization_action_files (action_id, original_path, new_path) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(row->bind(1, logged_only).bind(2, never.path).bind(3, (root_ / "moved/never.txt").string()).run());
  ASSERT_TRUE(revert(logged_only));
  EXPECT_TRUE(reverted_at(logged_only));
  EXPECT_EQ(read_file(root_ / "never.txt"), "never.txt");
  EXPECT_TRUE(record_of(never.path));

  // a move killed after its copy got the final name and before the source went: the same
  // file at both places; the copy goes. A different file at the original path stays.
  const auto action = stash_all({"lookalike.txt", "same.txt", "other.txt"});
  for (const auto& f : action.files) {
    fs::copy_file(f.new_path, f.original_path);
    fs::last_write_time(f.original_path, fs::last_write_time(f.new_path));
  }
  test_support::write_file(root_ / "other.txt", "changed since");
  // the same size, permission bits and time, other bytes: another file
  {
    std::fstream lookalike(root_ / "lookalike.txt", std::ios::in | std::ios::out | std::ios::binary);
    lookalike << "LOOKALIKE.TXT";
  }
  fs::last_write_time(root_ / "lookalike.txt", fs::last_write_time(action.files[0].new_path));
  auto failed = revert(action.id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot revert because the original path already exists: " + (root_ / "other.txt").string());
  EXPECT_FALSE(fs::exists(action.files[1].new_path));
  EXPECT_EQ(read_file(root_ / "same.txt"), "same.txt");
  EXPECT_EQ(read_file(root_ / "other.txt"), "changed since");
  EXPECT_EQ(read_file(action.files[2].new_path), "other.txt");
  EXPECT_EQ(read_file(root_ / "lookalike.txt"), "LOOKALIKE.TXT");
  EXPECT_EQ(read_file(action.files[0].new_path), "lookalike.txt");
}

TEST_F(Revert, ALaterOpenActionOnTheSamePathGoesBackFirst) {
  const auto first = stash_all({"a.txt"});
  const std::string stashed = first.files[0].new_path;
  // the stashed file moves on, and another file takes its place in the stash
  auto second = move_on(stashed, "on");
  ASSERT_TRUE(second) << second.error();
  test_support::write_file(stashed, "another file");
  date_action(second->id, "Move it on");
  auto early = revert(first.id);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), held_back_text("Move it on", stashed));
  EXPECT_FALSE(fs::exists(root_ / "a.txt"));  // the other file is not taken for it
  fs::remove(stashed);
  ASSERT_TRUE(revert(second->id));
  ASSERT_TRUE(revert(first.id));
  EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");
}

TEST_F(Revert, AFileMovedOnTwiceStillHoldsTheFirstBack) {
  const auto [first, second, third] = stash_and_move_on_twice();
  ASSERT_FALSE(HasFailure());
  const std::string stashed = first.files[0].new_path;
  date_action(second.id, "Move it to b");
  // b/ is empty again, but the file is still away, in c/; another file takes the stash place
  test_support::write_file(stashed, "another file");
  auto early = revert(first.id);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), held_back_text("Move it to b", stashed));
  EXPECT_FALSE(fs::exists(root_ / "a.txt"));
  EXPECT_EQ(read_file(stashed), "another file");
}

TEST_F(Revert, ARevertedLaterActionHoldsNothingBack) {
  const auto first = stash_all({"a.txt"});
  const std::string stashed = first.files[0].new_path;
  auto second = move_on(stashed, "on");
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(revert(second->id));
  // the user puts another file where the reverted action had moved it, and an open
  // action of another file stands later in the log
  test_support::write_file(root_ / "on/a.txt", "another file");
  auto third = execute(suggestion("rename", {indexed("c.txt")}, "d.txt"));
  ASSERT_TRUE(third) << third.error();
  auto list = revert(first.id);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");
  EXPECT_EQ(read_file(root_ / "on/a.txt"), "another file");
}

// The file's own later move on was reverted: only the move that still stands (to b/) is
// looked at, and with its file gone it holds nothing back, whatever now stands in c/.
TEST_F(Revert, ARevertedLaterActionThatMovedTheFileOnHoldsNothingBack) {
  const auto [first, second, third] = stash_and_move_on_twice();
  ASSERT_FALSE(HasFailure());
  const std::string stashed = first.files[0].new_path;
  ASSERT_TRUE(revert(third.id));
  fs::remove(root_ / "b/a.txt");
  test_support::write_file(root_ / "c/a.txt", "another file");
  auto failed = revert(first.id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot revert because this file is missing: " + stashed);
  EXPECT_EQ(read_file(root_ / "c/a.txt"), "another file");
  EXPECT_FALSE(fs::exists(root_ / "a.txt"));
}

// A later action that put the file back at its original path holds that path, not the one
// it took the file from.
TEST_F(Revert, ALaterMoveBackHomeHoldsTheOriginalPath) {
  const auto first = stash_all({"a.txt"});
  FileRecord stashed;
  stashed.path = first.files[0].new_path;
  auto second = execute(suggestion("move", {stashed}, std::nullopt, root_.string()));
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(read_file(root_ / "a.txt"), "a.txt");
  date_action(second->id, "Move it home");
  auto early = revert(first.id);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), held_back_text("Move it home", first.files[0].original_path));
  EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");
  EXPECT_FALSE(reverted_at(first.id));
}

TEST_F(Revert, ALaterActionWhoseFileIsGoneHoldsNothingBack) {
  // the first action moves docs/a.txt into Archive; a new docs/a.txt is stashed by a second
  auto first = execute(suggestion("move", {indexed("docs/a.txt")}, std::nullopt, "Archive"));
  ASSERT_TRUE(first) << first.error();
  auto second = execute(suggestion("stash", {indexed("docs/a.txt", "a new a.txt")}));
  ASSERT_TRUE(second) << second.error();
  date_action(second->id, "Stash the new one");
  const std::string stashed = second->files[0].new_path;

  // while the second keeps its file away from docs/a.txt, the first waits for it
  auto early = revert(first->id);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), held_back_text("Stash the new one", first->files[0].original_path));
  EXPECT_EQ(read_file(root_ / "docs/Archive/a.txt"), "docs/a.txt");

  // the user empties the stash: the second cannot come back, and holds nothing back
  fs::remove_all(stash());
  auto gone = revert(second->id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Cannot revert because this file is missing: " + stashed);
  auto list = revert(first->id);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(read_file(root_ / "docs/a.txt"), "docs/a.txt");
  EXPECT_FALSE(fs::exists(root_ / "docs/Archive/a.txt"));
  EXPECT_TRUE(reverted_at(first->id));
  EXPECT_FALSE(reverted_at(second->id));

  // a later rename onto a file's original path holds it back while the renamed file stands there
  auto third = execute(suggestion("stash", {*record_of((root_ / "docs/a.txt").string())}));
  ASSERT_TRUE(third) << third.error();
  auto fourth = execute(suggestion("rename", {indexed("docs/b.txt")}, "a.txt"));
  ASSERT_TRUE(fourth) << fourth.error();
  date_action(fourth->id, "Rename b");
  auto taken = revert(third->id);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), held_back_text("Rename b", third->files[0].original_path));
  fs::remove(root_ / "docs/a.txt");
  ASSERT_TRUE(revert(third->id));
  EXPECT_EQ(read_file(root_ / "docs/a.txt"), "docs/a.txt");
}

// A file moved through a link has its row, and so its search result, at its real place; a
// second action on that result logs the real place too. Whichever way each action spelled the
// place, the later action goes back first, and a file saved meanwhile at the moved place is
// never taken for the moved one.
TEST_F(Revert, ALaterActionOnAFileMovedThroughALinkGoesBackFirstHoweverEachSpelledIt) {
  enum class Shape { kLinkInRoot, kLinkOutOfRoots, kRootBecameLink };
  const char* const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot",
                               "golf", "hotel", "india", "juliet", "kilo", "lima"};
  int n = 0;
  for (const Shape shape : {Shape::kLinkInRoot, Shape::kLinkOutOfRoots, Shape::kRootBecameLink}) {
    for (const std::string second_action : {"move", "rename"}) {
      for (const bool new_file_saved : {false, true}) {
        const std::string word = words[n++];
        SCOPED_TRACE(word + ": " + second_action + (new_file_saved ? ", a new file saved" : ""));
        const fs::path top = dir / word, r = top / "R", home = r / (word + ".txt");
        test_support::write_file(home, "the original");
        ASSERT_TRUE(add_scan_root(state(), r.string()));
        std::string target;
        if (shape == Shape::kLinkInRoot) {
          fs::create_directories(r / "A");
          fs::create_directory_symlink(r / "A", r / "L");
          target = (r / "L").string();
        } else if (shape == Shape::kLinkOutOfRoots) {
          fs::create_directories(top / "E");
          fs::create_directory_symlink(top / "E", r / "L");
          target = (r / "L").string();
        } else {
          fs::create_directories(top / "Docs");
          ASSERT_TRUE(add_scan_root(state(), (top / "Docs").string()));
          fs::rename(top / "Docs", top / "Docs-moved");
          fs::create_directory_symlink(top / "Docs-moved", top / "Docs");
          target = (top / "Docs-moved/Arch").string();
        }
        ASSERT_TRUE(scan_for_search(state(), SearchRequest{}));
        const auto find = [&] {
          SearchRequest request;
          request.keywords = word;
          auto found = search_files(state(), request);
          EXPECT_TRUE(found && found->size() == 1u) << (found ? std::to_string(found->size()) : found.error());
          return found && !found->empty() ? found->front() : FileRecord{};
        };

        auto first = execute(suggestion("move", {find()}, std::nullopt, target, "First"));
        ASSERT_TRUE(first) << first.error();
        const FileRecord moved = find();
        ASSERT_TRUE(fs::is_regular_file(moved.path)) << moved.path;
        auto second = second_action == "move" ? execute(suggestion("move", {moved}, std::nullopt, "Sub", "Second"))
                                              : execute(suggestion("rename", {moved}, "renamed.txt", std::nullopt,
                                                                   "Second"));
        ASSERT_TRUE(second) << second.error();
        date_action(second->id, "Second");
        const std::string away = second->files.at(0).new_path;
        if (new_file_saved) {
          test_support::write_file(moved.path, "a new file");
          ASSERT_TRUE(scan_for_search(state(), SearchRequest{}));
        }

        auto early = revert(first->id);
        ASSERT_FALSE(early);
        EXPECT_EQ(early.error(), held_back_text("Second", first->files[0].new_path));
        auto second_back = revert(second->id);
        EXPECT_EQ(second_back ? std::string() : second_back.error(),
                  new_file_saved ? "Cannot revert because the original path already exists: " +
                                       second->files[0].original_path
                                 : std::string());
        auto first_back = revert(first->id);
        if (new_file_saved) {
          ASSERT_FALSE(first_back);
          EXPECT_EQ(first_back.error(), held_back_text("Second", first->files[0].new_path));
          EXPECT_FALSE(reverted_at(first->id));
          EXPECT_FALSE(reverted_at(second->id));
          EXPECT_FALSE(fs::exists(fs::symlink_status(home)));
          EXPECT_EQ(read_file(away), "the original");
          EXPECT_EQ(read_file(moved.path), "a new file");
        } else {
          ASSERT_TRUE(first_back) << first_back.error();
          EXPECT_EQ(read_file(home), "the original");
          EXPECT_FALSE(fs::exists(fs::symlink_status(away)));
          EXPECT_FALSE(fs::exists(fs::symlink_status(moved.path)));
        }
        expect_rows_match_the_disk();
      }
    }
  }
}

// A file moved through a short link into a folder whose real path leaves no room for the
// file's name within the system's limit: it is moved, logged and indexed at the place a walk
// gives it, and so is the next file of the action; the revert brings both back.
TEST_F(Revert, AFileMovedWhereItsRealPathIsTooLongIsIndexedThere) {
  std::string deep = (root_ / "deep").string();
  while (deep.size() < 4090) deep += "/" + std::string(std::min<std::size_t>(200, 4090 - deep.size() - 1), 'd');
  ASSERT_EQ(deep.size(), 4090u);
  fs::create_directories(deep);
  fs::create_directory_symlink(deep, root_ / "L");
  const auto a = indexed("a.txt"), b = indexed("b.txt");

  auto done = execute(suggestion("move", {a, b}, std::nullopt, "L"));
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(done->files.size(), 2u);
  EXPECT_EQ(read_file(root_ / "L/a.txt"), "a.txt");
  EXPECT_EQ(read_file(root_ / "L/b.txt"), "b.txt");
  EXPECT_EQ(indexed_paths(), (std::vector<std::string>{deep + "/a.txt", deep + "/b.txt"}));
  // a scan that finds none of them again looks each up, and keeps their rows
  SearchRequest pdf;
  pdf.extension = "pdf";
  ASSERT_TRUE(scan_for_search(state(), pdf));
  EXPECT_EQ(indexed_paths(), (std::vector<std::string>{deep + "/a.txt", deep + "/b.txt"}));

  auto back = revert(done->id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(indexed_paths(), (std::vector<std::string>{(root_ / "a.txt").string(), (root_ / "b.txt").string()}));
}

// An older build indexed a file moved through a link at the new path as logged; the revert
// removes that row too.
TEST_F(Revert, ARevertRemovesTheRowAnOlderBuildWroteAtTheLoggedPath) {
  fs::create_directories(root_ / "A");
  fs::create_directory_symlink(root_ / "A", root_ / "L");
  auto done = execute(suggestion("move", {indexed("a.txt")}, std::nullopt, (root_ / "L").string()));
  ASSERT_TRUE(done) << done.error();
  const std::string logged = done->files.at(0).new_path;
  ASSERT_EQ(logged, (root_ / "L/a.txt").string());
  ASSERT_TRUE(db().execute_batch("DELETE FROM files"));
  ASSERT_TRUE(upsert_file(db(), logged, root_.string()));

  auto back = revert(done->id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(indexed_paths(), std::vector<std::string>{(root_ / "a.txt").string()});
}

// A file whose root was removed after the move comes home without a row, which no root's
// removal would ever delete; its row at the new place still goes.
TEST_F(Revert, ARevertWritesARowOnlyWhereARootReachesTheFile) {
  const fs::path other = dir / "other";
  fs::create_directories(other);
  const auto record = indexed("a.txt");
  ASSERT_TRUE(add_scan_root(state(), other.string()));
  auto done = execute(suggestion("move", {record}, std::nullopt, (other / "Sub").string()));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(indexed_paths(), std::vector<std::string>{(other / "Sub/a.txt").string()});
  auto roots = load_scan_roots(db());
  ASSERT_TRUE(roots);
  for (const ScanRoot& root : *roots)
    if (root.path == root_.string()) {
      ASSERT_TRUE(remove_scan_root(state(), root.id));
    }

  auto back = revert(done->id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");
  EXPECT_EQ(indexed_paths(), std::vector<std::string>{});
  EXPECT_TRUE(search_files(state(), SearchRequest{})->empty());
}

TEST_F(Revert, ALinkInTheFilesPlaceIsNotBroughtBack) {
  const auto action = stash_all({"a.txt"});
  const std::string stashed = action.files[0].new_path;
  fs::rename(stashed, root_ / "kept.txt");
  fs::create_symlink(root_ / "kept.txt", stashed);
  auto failed = revert(action.id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot revert because this file is missing: " + stashed);
  EXPECT_TRUE(fs::is_symlink(stashed));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "a.txt")));
}

// Something else than a file in its place at the new path is not taken for the file being
// back, also while a file stands at the original path (it may be another one).
TEST_F(Revert, ALinkOrAFolderAtTheNewPathIsNoSignTheFileIsHome) {
  const struct {
    const char* rel;
    std::function<void(const fs::path&)> put;
  } cases[] = {
      {"link.txt", [&](const fs::path& p) { fs::create_symlink(root_ / "kept-link.txt", p); }},
      {"folder.txt", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const auto action = stash_all({c.rel});
    const std::string stashed = action.files[0].new_path;
    fs::rename(stashed, root_ / (std::string("kept-") + c.rel));
    c.put(stashed);
    test_support::write_file(root_ / c.rel, "a new file");
    auto failed = revert(action.id);
    EXPECT_EQ(failed ? std::string() : failed.error(), "Cannot revert because this file is missing: " + stashed);
    EXPECT_FALSE(reverted_at(action.id));
    EXPECT_EQ(read_file(root_ / c.rel), "a new file");
  }
}

// The revert moves the file out of the folder it checked: a link put in that folder's place
// as the move begins, leading to a folder with a file of the same name, is not gone through.
TEST_F(Revert, TheFileComesBackFromTheFolderThatWasChecked) {
  const fs::path elsewhere = dir / "elsewhere";
  test_support::write_file(elsewhere / "a.txt", "another a.txt");
  for (const std::string action : {"move", "stash"}) {
    SCOPED_TRACE(action);
    auto done = execute(suggestion(action, {indexed(action + "/a.txt")}, std::nullopt, "Archive", "Tidy " + action));
    ASSERT_TRUE(done) << done.error();
    const fs::path folder = fs::path(done->files[0].new_path).parent_path();
    bool swapped = false;
    auto back = [&] {
      test_support::MoveStepsSeen seen([&](MoveStep step) {
        if (step != MoveStep::kStarting || std::exchange(swapped, true)) return;
        fs::rename(folder, folder.string() + "-away");
        fs::create_directory_symlink(elsewhere, folder);
      });
      return revert(done->id);
    }();
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(read_file(root_ / action / "a.txt"), action + "/a.txt");
  }
  EXPECT_EQ(read_file(elsewhere / "a.txt"), "another a.txt");
  EXPECT_EQ(test_support::names_in(elsewhere), std::set<std::string>{"a.txt"});
}

// The original folder, logged as a real path, replaced by a link before the revert or as its
// move begins: the file comes back only into the folder the path named, so it stays away.
TEST_F(Revert, AnOriginalFolderReplacedByALinkIsNotFollowed) {
  const fs::path outside = dir / "outside", data = dir / "data", holding_a_copy = dir / "holding-a-copy";
  test_support::write_file(outside / "kept.txt", "kept");
  const struct {
    const char* rel;  // below its own folder "f{n}" in the root, which a link replaces
    fs::path link_to;
    bool as_the_move_begins;
  } cases[] = {
      {"a.txt", outside, false},
      {"a.txt", outside, true},
      {"deep/a.txt", outside, true},  // a folder above the file's
      {"veltrin.sqlite-journal", data, false},
      {"veltrin.sqlite-journal", data, true},
      // the same file there: it is not taken for the file being back
      {"b.txt", holding_a_copy, false},
  };
  test_support::write_file(holding_a_copy / "b.txt", "f6/b.txt");
  int n = 0;
  for (const auto& c : cases) {
    const std::string top = "f" + std::to_string(++n);
    SCOPED_TRACE(top + "/" + c.rel);
    const auto action = stash_all({top + "/" + c.rel});
    ASSERT_EQ(action.files.size(), 1u);
    if (c.link_to == holding_a_copy)
      fs::last_write_time(holding_a_copy / c.rel, fs::last_write_time(action.files[0].new_path));
    const fs::path folder = root_ / top;
    const auto swap = [&] {
      fs::rename(folder, root_ / (top + "-away"));
      fs::create_directory_symlink(c.link_to, folder);
    };
    const auto before = test_support::names_in(c.link_to);
    if (!c.as_the_move_begins) swap();
    bool swapped = false;
    auto failed = [&] {
      test_support::MoveStepsSeen seen([&](MoveStep step) {
        if (c.as_the_move_begins && step == MoveStep::kStarting && !std::exchange(swapped, true)) swap();
      });
      return revert(action.id);
    }();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "A link now stands in the way to this folder, so the file was left where it is: " +
                                  fs::path(action.files[0].original_path).parent_path().string());
    EXPECT_EQ(read_file(action.files[0].new_path), top + "/" + c.rel);
    EXPECT_EQ(test_support::names_in(c.link_to), before);
    EXPECT_FALSE(reverted_at(action.id));
  }
  EXPECT_EQ(test_support::names_in(data),
            (std::set<std::string>{"Veltrin Stash", "veltrin.sqlite", "veltrin.sqlite.actions-lock"}));
  EXPECT_EQ(test_support::names_in(outside), std::set<std::string>{"kept.txt"});
  EXPECT_EQ(read_file(holding_a_copy / "b.txt"), "f6/b.txt");
}

// The new side of a revert reached through a link that the user put in its folder's place:
// a file already home is never removed through it, and a stash folder, the program's own,
// is not gone through at all.
TEST_F(Revert, NothingIsRemovedOrFetchedThroughALinkOnTheNewSide) {
  const fs::path elsewhere = dir / "elsewhere";
  test_support::write_file(elsewhere / "a.txt", "another a.txt");
  const struct {
    const char* top;
    const char* action;
    bool taken_back_by_hand;
    bool link_to_original_folder;  // else to `elsewhere`
    bool reverted;
  } cases[] = {
      {"m", "move", true, true, true},
      {"s", "stash", true, true, false},
      {"t", "stash", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    const fs::path original = root_ / c.top / "a.txt";
    auto done = execute(suggestion(c.action, {indexed(std::string(c.top) + "/a.txt")}, std::nullopt, "Archive",
                                   std::string("Tidy ") + c.top));
    ASSERT_TRUE(done) << done.error();
    const fs::path moved = done->files[0].new_path, folder = moved.parent_path();
    if (c.taken_back_by_hand) fs::rename(moved, original);
    fs::rename(folder, folder.string() + "-away");
    fs::create_directory_symlink(c.link_to_original_folder ? original.parent_path() : elsewhere, folder);

    auto answer = revert(done->id);
    EXPECT_EQ(answer ? std::string() : answer.error(),
              c.reverted ? std::string()
                         : "A link has taken the place of this folder of the stash, so nothing was moved through it: " +
                               folder.string());
    EXPECT_EQ(reverted_at(done->id).has_value(), c.reverted);
    // the new path, through the link, spells the file at home: its row there stays
    if (c.reverted) {
      EXPECT_TRUE(record_of(original.string()));
    }
    if (c.taken_back_by_hand)
      EXPECT_EQ(read_file(original), std::string(c.top) + "/a.txt");
    else
      EXPECT_FALSE(fs::exists(fs::symlink_status(original)));
  }
  EXPECT_EQ(read_file(elsewhere / "a.txt"), "another a.txt");
  EXPECT_EQ(test_support::names_in(elsewhere), std::set<std::string>{"a.txt"});

  // a move's target folder that was a link on purpose: the revert goes back through it
  const auto record = indexed("l/a.txt");
  fs::create_directories(dir / "linked");
  fs::create_directory_symlink(dir / "linked", root_ / "l/Archive");
  auto done = execute(suggestion("move", {record}, std::nullopt, "Archive", "Tidy l"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(dir / "linked/a.txt"), "l/a.txt");
  auto back = revert(done->id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_file(root_ / "l/a.txt"), "l/a.txt");
  EXPECT_EQ(test_support::names_in(dir / "linked"), std::set<std::string>{});
}

// A copy put back home by hand, beside an identical one at the far end of a link on the way
// to the folder the file was moved to: the revert removes nothing through the link and the
// action stays open, whether the link took the folder's place later or the move went through
// it. A folder of the stash is the program's own, reached through a link to the data folder too.
TEST_F(Revert, AnIdenticalCopyIsNotRemovedThroughALinkOnTheNewSide) {
  const auto copy_as_is = [](const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to);
    fs::last_write_time(to, fs::last_write_time(from));
  };
  const fs::path data_link = dir / "data-link";
  fs::create_directories(dir / "data");
  fs::create_directory_symlink(dir / "data", data_link);
  const struct {
    const char* top;
    const char* action;
    bool link_before_the_move;  // else the moved-to folder is swapped for the link afterwards
    bool removed;               // the copy at the new side goes and the action is reverted
  } cases[] = {
      {"later", "move", false, false},
      {"before", "move", true, false},
      {"stash", "stash", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    const std::string rel = std::string(c.top) + "/a.txt";
    const fs::path original = root_ / rel, folder = root_ / c.top / "Archive", far = dir / (std::string(c.top) + "-far");
    const auto record = indexed(rel);
    fs::create_directories(far);
    if (std::string(c.action) == "move" && c.link_before_the_move) fs::create_directory_symlink(far, folder);
    auto done = execute_cleanup_suggestion(state(), suggestion(c.action, {record}, std::nullopt, "Archive", rel),
                                           std::nullopt, [&] { return data_link; });
    ASSERT_TRUE(done) << done.error();
    const fs::path moved = done->files[0].new_path;
    if (std::string(c.action) == "move") {
      ASSERT_EQ(moved, folder / "a.txt");
    } else {
      ASSERT_TRUE(moved.string().starts_with(data_link.string() + "/"));
    }
    copy_as_is(moved, original);
    if (!c.link_before_the_move) {
      copy_as_is(moved, far / "a.txt");
      fs::rename(folder, folder.string() + "-away");
      fs::create_directory_symlink(far, folder);
    }

    auto answer = revert(done->id);
    EXPECT_EQ(answer ? std::string() : answer.error(),
              c.removed ? std::string()
                        : "A link now stands in the way to this folder, so the file was left where it is: " +
                              moved.parent_path().string());
    EXPECT_EQ(reverted_at(done->id).has_value(), c.removed);
    EXPECT_EQ(fs::exists(fs::symlink_status(moved)), !c.removed);
    EXPECT_EQ(read_file(original), rel);
    if (!c.removed) {
      EXPECT_EQ(read_file(far / "a.txt"), rel);
    }
    if (!c.link_before_the_move) {
      EXPECT_EQ(read_file(folder.string() + "-away/a.txt"), rel);
    }
  }
}

// Folders that an ordinary user may write and search but not list are enough to move a file
// into or out of; a target folder that would have to be made in one the user may not write
// is refused by name.
TEST_F(Revert, FoldersThatCanBeWrittenButNotListed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as an ordinary user";
  constexpr uid_t kNobody = 65534;
  const struct {
    std::string action;  // "revert": a stash out of the folder, reverted once the folder is closed
    const char* closed;  // the folder that cannot be listed (or, for a refused move, written)
    mode_t mode;
    bool owned_by_another;
    const char* missing = "";  // a move's target folder below `closed`, still to be made
  } cases[] = {
      {"move", "own", 0300, false},
      {"move", "drop box", 01733, true},
      {"stash", "own", 0300, false},
      {"revert", "own", 0300, false},
      {"move", "read only", 0555, false, "new/deeper"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path top = root_ / std::to_string(++n), closed = top / c.closed;
    const fs::path target = *c.missing ? closed / c.missing : closed;
    SCOPED_TRACE(c.action + " " + closed.string());
    const bool out_of_closed = c.action != "move";
    const std::string rel = fs::relative(out_of_closed ? closed / "a.txt" : top / "a.txt", root_).string();
    const auto record = indexed(rel);
    fs::create_directories(closed);
    // all the ordinary user's, but a drop box, which is another user's
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      ASSERT_EQ(::lchown(e.path().c_str(), c.owned_by_another && e.path() == closed ? 0 : kNobody, kNobody), 0);
    const auto close_it = [&] { ASSERT_EQ(::chmod(closed.c_str(), c.mode), 0); };
    if (c.action != "revert") close_it();

    std::string now_at;
    {
      test_support::EffectiveUser nobody(kNobody);
      auto done = execute(suggestion(c.action == "move" ? "move" : "stash", {record}, std::nullopt, target.string(),
                                     "Tidy " + std::to_string(n)));
      if (*c.missing) {
        EXPECT_EQ(done ? std::string() : done.error(), "Permission denied: " + target.string());
        EXPECT_EQ(read_file(record.path), rel);
        EXPECT_FALSE(fs::exists(closed / "new"));
        continue;
      }
      if (!done) {  // each case is told apart
        ADD_FAILURE() << done.error();
        continue;
      }
      now_at = done->files[0].new_path;
      if (c.action == "revert") {
        close_it();
        auto back = revert(done->id);
        if (!back) {
          ADD_FAILURE() << back.error();
          continue;
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(now_at)));
        now_at = record.path;
      }
    }
    ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
    if (c.action == "move") {
      EXPECT_EQ(now_at, (closed / "a.txt").string());
    }
    if (c.action != "revert") {
      EXPECT_FALSE(fs::exists(fs::symlink_status(record.path)));
    }
    EXPECT_EQ(read_file(now_at), rel);
  }
}

TEST_F(Revert, AnOccupiedOriginalPathIsNeverOverwritten) {
  const auto action = stash_all({"a.txt", "b.txt"});
  test_support::write_file(root_ / "b.txt", "a new file");
  auto failed = revert(action.id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot revert because the original path already exists: " + (root_ / "b.txt").string());
  EXPECT_EQ(read_file(root_ / "b.txt"), "a new file");
  EXPECT_EQ(read_file(action.files[1].new_path), "b.txt");
  EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");  // the other file still comes back
  EXPECT_FALSE(reverted_at(action.id));

  // once the way is clear the revert completes
  fs::remove(root_ / "b.txt");
  EXPECT_TRUE(revert(action.id));
  EXPECT_EQ(read_file(root_ / "b.txt"), "b.txt");

  // a file renamed in its own folder, and a new file under its old name: the folder is the
  // same, but the file at the old name is not the renamed one
  auto renamed = execute(suggestion("rename", {indexed("c.txt")}, "d.txt"));
  ASSERT_TRUE(renamed) << renamed.error();
  test_support::write_file(root_ / "c.txt", "a new c.txt");
  auto taken = revert(renamed->id);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Cannot revert because the original path already exists: " + (root_ / "c.txt").string());
  EXPECT_EQ(read_file(root_ / "d.txt"), "c.txt");
  EXPECT_EQ(read_file(root_ / "c.txt"), "a new c.txt");
  EXPECT_FALSE(reverted_at(renamed->id));
}

TEST_F(Revert, ActionsWithoutFilesAndIdsWithoutActions) {
  EXPECT_EQ(list_organization_actions(state())->size(), 0u);
  const auto a = indexed("a.txt");
  ASSERT_FALSE(execute(suggestion("rename", {a}, "  ")));  // leaves an action without files
  auto list = revert(1);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE(list->front().files.empty());
  EXPECT_TRUE(list->front().reverted_at);
  EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");

  auto unknown = revert(99);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, *list);
}

TEST_F(Revert, SourceRootByWholeComponents) {
  // The first root that holds the path, in the order the query gives the rows: SQLite reads
  // them through the unique index on path, so an outer root comes before the roots inside it.
  add_root((dir / "t/data/sub").string());
  add_root((dir / "t/Data").string());
  add_root((dir / "t/data").string());
  const struct {
    const char* rel;
    const char* root;  // relative to the temporary folder; "" for none
  } cases[] = {{"t/data/sub/f.txt", "t/data"},
               {"t/data/g.txt", "t/data"},
               {"t/Data/h.txt", "t/Data"},
               {"t/database/i.txt", ""},
               {"elsewhere/j.txt", ""}};
  for (const auto& c : cases) {
    test_support::write_file(dir / c.rel, c.rel);
    ASSERT_TRUE(upsert_file(db(), dir / c.rel, "as scanned"));
    auto done = execute(suggestion("stash", {*record_of((dir / c.rel).string())}));
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(revert(done->id));
    // under no root, no row: nothing would ever remove it
    const auto back = record_of((dir / c.rel).string());
    ASSERT_EQ(back.has_value(), !std::string(c.root).empty()) << c.rel;
    if (back) {
      EXPECT_EQ(back->source_root, (dir / c.root).string()) << c.rel;
    }
  }
}

TEST_F(Revert, TheListHoldsTheLatestThirty) {
  for (int i = 1; i <= 31; ++i) {
    auto stmt = db().prepare(
        "INSERT INTO organization_actions (action_type, title, remark, created_at) VALUES ('move', ?1, NULL, ?2)");
    ASSERT_TRUE(stmt->bind(1, "action " + std::to_string(i)).bind(2, std::int64_t{1000 + i}).run());
  }
  auto list = test_support::invoke(app, "list_organization_actions");
  ASSERT_TRUE(list.ok);
  const auto actions = nlohmann::json::parse(list.json);
  ASSERT_EQ(actions.size(), 30u);
  EXPECT_EQ(actions.front()["title"], "action 31");
  EXPECT_EQ(actions.back()["title"], "action 2");
  EXPECT_EQ(count("organization_actions"), 31);

  ASSERT_TRUE(db().execute_batch("UPDATE organization_actions SET created_at = 'soon' WHERE id = 31"));
  auto broken = list_organization_actions(state());
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().empty());
}

TEST_F(Revert, ThroughTheCommand) {
  const auto action = stash_all({"a.txt"});
  const auto bad = test_support::invoke(app, "revert_organization_action", R"({"id":"1"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(fs::exists(action.files[0].new_path));
  const auto answer = test_support::invoke(app, "revert_organization_action", R"({"id":1})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_FALSE(nlohmann::json::parse(answer.json)[0]["reverted_at"].is_null());
  const auto again = test_support::invoke(app, "revert_organization_action", R"({"id":1})");
  EXPECT_EQ(again.json, "\"This action has already been reverted.\"");
  EXPECT_EQ(read_file(root_ / "a.txt"), "a.txt");
}

}  // namespace
}  // namespace veltrin
