// Moving the user's files: no-replace renames, the copy across file systems, free names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>
#include <sys/xattr.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cleanup/move_file.h"
#include "cleanup/move_steps.h"
#include "base/path_text.h"

#include "cleanup/unique_destination.h"
#include "cleanup_support.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using test_support::other_device;
using test_support::read_file;
using test_support::ShmDir;
using test_support::TempDir;
using test_support::write_file;

// Sets access and modification time together to `sec` whole seconds; flag 0 follows a symlink, and
// a failed call stops the calling test through ASSERT_EQ.
void set_mtime(const fs::path& p, std::int64_t sec) {
  const struct timespec times[2] = {{static_cast<time_t>(sec), 0}, {static_cast<time_t>(sec), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// Another file under the name, written beside it and renamed over it, as editors save.
void replace_by_rename(const fs::path& p, const std::string& content) {
  // The ".new" sibling sits in the same folder, so the rename swaps a different file in under the
  // same name, and the name ends up on another inode than before.
  write_file(p.string() + ".new", content);
  fs::rename(p.string() + ".new", p);
}

// While it lives, writes beyond `bytes` fail with EFBIG (and raise no signal): a copy that
// fails partway, for root too.
class FileSizeLimit {
 public:
  // The old limit and SIGXFSZ handler are saved before anything changes, so the destructor can put
  // both back. With the signal ignored, a write past the limit returns EFBIG to the caller instead
  // of ending the process.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old_;
    // Only the soft limit drops; the hard limit stays as it was, which lets the destructor raise
    // the soft limit again even without privilege.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Restores the limit first, then the handler, so no write between the two steps can raise a
  // signal that is not ignored.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, handler_);
  }
  // Copying is forbidden, so exactly one object restores the saved limit and handler.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_ {};
  void (*handler_)(int) = nullptr;
};

// last_component and parent_folder work on the text alone: a trailing slash or doubled slash is
// ignored, "." drops out, and root, empty or ".."-ending paths give neither part.
TEST(PathRules, Table) {
  const struct {
    const char* path;
    // A nullopt field means the function under test must return no value for that path.
    std::optional<std::string> name, parent;
  } cases[] = {
      {"/data/a.txt", "a.txt", "/data"},
      {"/a.txt", "a.txt", "/"},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"/data/sub/", "sub", "/data"},
      {"/data//x", "x", "/data"},
      {"/data/./", "data", "/"},
      {"/data/..", std::nullopt, std::nullopt},
      {"a.txt", "a.txt", std::nullopt},
      {"rel/a.txt", "a.txt", "rel"},
      {"C:\\Work\\a.txt", "C:\\Work\\a.txt", std::nullopt},  // a backslash is part of a name
      {"/we\\ird/f.txt", "f.txt", "/we\\ird"},
  };
  // Each row checks both functions, streaming the path so a failing row can be found.
  for (const auto& c : cases) {
    EXPECT_EQ(last_component(c.path), c.name) << c.path;
    EXPECT_EQ(parent_folder(c.path), c.parent) << c.path;
  }
  // A slash is added only when the base does not already end in one; an empty base yields the bare
  // name.
  EXPECT_EQ(join_path("/", "a"), "/a");
  EXPECT_EQ(join_path("/x/", "a"), "/x/a");
  EXPECT_EQ(join_path("", "a"), "a");
}

// normalize_path_text resolves "." and ".." without touching the disk. ".." above an absolute root
// stays at "/", while above a relative start it is kept, e.g. "a/b/../../../c" gives "../c".
TEST(PathRules, NormalizedByText) {
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"/t/proj/../Archive", "/t/Archive"}, {"/t/./a//b/", "/t/a/b"}, {"/..", "/"},
      {"/a/../../b", "/b"},                 {"a/../..", ".."},         {"../x/./y", "../x/y"},
      {"", "."},                            {"a/..", "."},             {"/", "/"},
      {"//t///x", "/t/x"},                  {"a/b/../../../c", "../c"}, {"/t/we\\ird/..", "/t"},
  };
  // Every row runs on its own, so one bad case does not hide later ones.
  for (const auto& c : cases) EXPECT_EQ(normalize_path_text(c.path), c.want) << c.path;
}

// A prefix counts only on whole components: "/t/Database" is not under "/t/Data", case matters,
// trailing slashes on either side are ignored, and a relative path is never under an absolute
// root.
TEST(PathRules, PrefixByWholeComponents) {
  const struct {
    const char* path;
    const char* root;
    bool want;
  } cases[] = {
      {"/t/Data/a.txt", "/t/Data", true},   {"/t/Data", "/t/Data", true},
      {"/t/Data/", "/t/Data", true},        {"/t/Data/a.txt", "/t/Data/", true},
      {"/t/Database/a.txt", "/t/Data", false}, {"/t/data/a.txt", "/t/Data", false},
      {"/t/Data/a.txt", "/", true},         {"/t/Data/a.txt", "/t/Data/a.txt/b", false},
      {"t/Data/a.txt", "/t/Data", false},   {"/t\\Data\\a.txt", "/t", false},  // one component
      {"/t\\Data\\a.txt", "/t\\Data", false},
  };
  // The root is streamed too because the same path appears with several roots.
  for (const auto& c : cases) EXPECT_EQ(path_starts_with_components(c.path, c.root), c.want) << c.path << " " << c.root;
}

// A free name comes back unchanged; a taken one gets " (n)" before the last extension only. E.g.
// "archive.tar.gz" becomes "archive.tar (1).gz", a leading-dot name counts as having no extension,
// and "notes." keeps its final dot.
TEST(UniqueDestination, NumberedNames) {
  TempDir dir;
  const struct {
    const char* name;
    const char* first;
    const char* second;
  } cases[] = {{"report.docx", "report (1).docx", "report (2).docx"},
               {".profile", ".profile (1)", ".profile (2)"},
               {"archive.tar.gz", "archive.tar (1).gz", "archive.tar (2).gz"},
               {"notes.", "notes (1).", "notes (2)."},
               {"README", "README (1)", "README (2)"},
               // a name that is not UTF-8 keeps its bytes
               {"n\xFE.t\xFFt", "n\xFE (1).t\xFFt", "n\xFE (2).t\xFFt"}};
  for (const auto& c : cases) {
    // The "free-" prefix gives a name that nothing in the folder holds yet, so the path must come
    // back as given.
    const std::string free = (dir / (std::string("free-") + c.name)).string();
    EXPECT_EQ(*unique_destination(free), free);
    write_file(dir / c.name);
    // After the plain name is written, the first free number is 1; after "(1)" is written too, it
    // is 2, so numbering counts upward from one.
    EXPECT_EQ(*unique_destination((dir / c.name).string()), (dir / c.first).string());
    write_file(dir / c.first);
    EXPECT_EQ(*unique_destination((dir / c.name).string()), (dir / c.second).string());
  }
  // a dangling link takes its name too
  ASSERT_EQ(::symlink("/nonexistent/target", (dir / "link.txt").c_str()), 0);
  // The link name gets a number just like a regular file would.
  EXPECT_EQ(*unique_destination((dir / "link.txt").string()), (dir / "link (1).txt").string());
}

// When the plain name and every number from 1 to 9999 are taken, unique_destination returns an
// error naming the path rather than a name.
TEST(UniqueDestination, EveryNumberedNameTaken) {
  TempDir dir;
  write_file(dir / "r.txt", "original");
  // Empty files are enough to take each numbered name; the loop fills the whole range the error
  // message names.
  for (int n = 1; n <= 9999; ++n) {
    const int fd = ::open((dir / ("r (" + std::to_string(n) + ").txt")).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // The result is an expected-like value: false on failure, with error() holding the message.
  const auto full = unique_destination((dir / "r.txt").string());
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(),
            "Could not find a free name for " + (dir / "r.txt").string() + ": every numbered name up to 9999 is taken.");

  // the command fails the file and replaces nothing
  test_support::write_file(dir / "in/r.txt", "moving");
  // Moving onto the taken name must fail and leave both the file already there and the incoming
  // file with their own bytes.
  const auto moved = move_file((dir / "in/r.txt").string(), (dir / "r.txt").string());
  EXPECT_FALSE(moved);
  EXPECT_EQ(read_file(dir / "r.txt"), "original");
  EXPECT_EQ(read_file(dir / "in/r.txt"), "moving");
}

// While it lives, moves take the way around a missing no-replace rename (when `missing`).
class NoReplaceRename {
 public:
  // Sets the switch on construction; the destructor always sets it back to false, whatever it held
  // before.
  explicit NoReplaceRename(bool missing) { set_no_replace_rename_missing(missing); }
  ~NoReplaceRename() { set_no_replace_rename_missing(false); }
  NoReplaceRename(const NoReplaceRename&) = delete;
  NoReplaceRename& operator=(const NoReplaceRename&) = delete;
};

// Each check runs twice, through the no-replace rename and through the path taken without it, and
// both must give the same results and errors.
TEST(MoveFile, NeverReplaces) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "without a no-replace rename" : "with a no-replace rename");
    const NoReplaceRename rename(missing);
    TempDir dir;
    write_file(dir / "a.txt", "a");
    write_file(dir / "b.txt", "b");
    // The destination holds "b", so the move fails with "File exists" naming the destination, and
    // neither file changes.
    const auto st = move_file((dir / "a.txt").string(), (dir / "b.txt").string());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "File exists: " + (dir / "b.txt").string());
    EXPECT_EQ(read_file(dir / "a.txt"), "a");
    EXPECT_EQ(read_file(dir / "b.txt"), "b");

    // A missing source gives the system's message for ENOENT followed by the source path.
    EXPECT_EQ(move_file((dir / "gone.txt").string(), (dir / "c.txt").string()).error(),
              "No such file or directory: " + (dir / "gone.txt").string());
    // The four-byte constructor keeps the interior NUL, which cannot pass to a system call; the
    // error then carries no path.
    EXPECT_EQ(move_file((dir / "a.txt").string(), (dir.path().string() + std::string("/x\0y", 4))).error(),
              "Invalid argument");

    // Missing parent folders of the destination are made along the way.
    ASSERT_TRUE(move_file((dir / "a.txt").string(), (dir / "new/deeper/a.txt").string()));
    EXPECT_EQ(read_file(dir / "new/deeper/a.txt"), "a");
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
    // Only the moved name is in the new folder, so the move leaves no temporary beside it.
    EXPECT_EQ(test_support::names_in(dir / "new/deeper"), std::set<std::string>{"a.txt"});
  }
}

// Moving between file systems copies the bytes; the copy must keep the modification time and the
// permission bits but drop the set-user-ID bit, so 04754 arrives as 0754.
TEST(MoveFile, AcrossFileSystemsKeepsTimeAndPermissions) {
  ShmDir shm;
  if (!shm.ok()) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  TempDir dir;
  // Confirms the two folders really are on different devices, so this move cannot be a plain
  // rename.
  ASSERT_TRUE(other_device(dir.path(), "/dev/shm"));
  // 3 << 20 is 3 MiB, so the copy must loop over more than one buffer.
  const std::string content(3 << 20, 'z');  // more than one copy buffer
  write_file(shm / "big.bin", content);
  fs::permissions(shm / "big.bin", fs::perms(04754));
  set_mtime(shm / "big.bin", 1'000'000'000);

  ASSERT_TRUE(move_file((shm / "big.bin").string(), (dir / "to/big.bin").string()));
  EXPECT_FALSE(fs::exists(shm / "big.bin"));
  EXPECT_EQ(read_file(dir / "to/big.bin"), content);
  EXPECT_EQ(test_support::mtime_of(dir / "to/big.bin"), 1'000'000'000);
  EXPECT_EQ(test_support::mode_of(dir / "to/big.bin"), 0754u);  // without the set-user-ID bit

  // and back, onto a name that is taken: nothing is replaced
  write_file(shm / "big.bin", "other");
  for (const bool missing : {false, true}) {
    const NoReplaceRename rename(missing);
    const auto st = move_file((dir / "to/big.bin").string(), (shm / "big.bin").string());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "File exists: " + (shm / "big.bin").string());
    EXPECT_EQ(read_file(shm / "big.bin"), "other");
    EXPECT_EQ(read_file(dir / "to/big.bin"), content);
    // The other file system holds only the file that was already there: no temporary copy is left
    // behind.
    EXPECT_EQ(test_support::names_in(shm.path()), std::set<std::string>{"big.bin"});
  }
}

// With a 64 KiB size limit, copying the 256 KiB source fails partway with EFBIG; the move reports
// the system's text for it, removes its partial copy and keeps the source.
TEST(MoveFile, AFailedCopyRemovesWhatItWroteAndKeepsTheSource) {
  ShmDir shm;
  if (!shm.ok()) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  TempDir dir;
  const std::string content(256 << 10, 'q');
  write_file(shm / "src.bin", content);
  // The limit lives only inside the lambda, so it is lifted again before the checks read any
  // files.
  const auto st = [&] {
    FileSizeLimit limit(64 << 10);
    return move_file((shm / "src.bin").string(), (dir / "dst.bin").string());
  }();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "File too large");
  EXPECT_TRUE(test_support::names_in(dir.path()).empty());  // neither the name nor an unfinished copy
  EXPECT_EQ(read_file(shm / "src.bin"), content);
}

// The unfinished copy's name is the file's name with more after it; a long name still fits.
TEST(MoveFile, ALongNameMovesAcrossFileSystems) {
  ShmDir shm;
  if (!shm.ok()) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  TempDir dir;
  const std::string name = std::string(246, 'n') + ".txt";  // 250 bytes, near the system's 255
  write_file(shm / name, "long");
  const auto st = move_file((shm / name).string(), (dir / name).string());
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_file(dir / name), "long");
  EXPECT_EQ(test_support::names_in(dir.path()), std::set<std::string>{name});
  EXPECT_FALSE(fs::exists(shm / name));
}

// A symlink and a folder are each refused, both inside one file system and across two (or into
// another folder when /dev/shm is missing), with the same message naming the source.
TEST(MoveFile, OnlyARegularFileThatIsNoLinkMoves) {
  ShmDir shm;
  TempDir dir;
  write_file(dir / "target.txt", "target");
  ASSERT_EQ(::symlink("target.txt", (dir / "relative.lnk").c_str()), 0);
  fs::create_directories(dir / "folder/inner");
  for (const char* name : {"relative.lnk", "folder"}) {
    const std::string source = (dir / name).string();
    // When /dev/shm is missing, the second destination falls back to a folder on the same file
    // system, so only the same-device path is covered.
    for (const fs::path& to : {dir / "to" / name, shm.ok() ? shm / name : dir / "elsewhere" / name}) {
      const auto st = move_file(source, to.string());
      ASSERT_FALSE(st) << name;
      EXPECT_EQ(st.error(), "Only a regular file can be moved: " + source);
      // symlink_status also catches a dangling link, so nothing at all may appear at the
      // destination.
      EXPECT_FALSE(fs::exists(fs::symlink_status(to))) << to;
    }
  }
  // The link still points at its relative target and the folder keeps its content: the refusal
  // moved nothing.
  EXPECT_EQ(fs::read_symlink(dir / "relative.lnk"), "target.txt");
  EXPECT_TRUE(fs::is_directory(dir / "folder/inner"));
}

// Three kinds of change are made to the source at two moments: right after it was examined, and
// between naming the copy and deleting the source. Each must fail the move, keep the source as
// changed, and leave nothing at the destination.
TEST(MoveFile, ASourceThatChangesDuringTheCopyStaysAndTheCopyGoes) {
  ShmDir shm;
  if (!shm.ok()) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  const std::string old_bytes(3 << 20, 'o');
  const struct {
    const char* how;
    std::function<void(const fs::path&)> change;
    // What the source must hold once the move has given up.
    std::string after;
  } cases[] = {
      {"an editor saves a new version beside it and renames it over",
       [](const fs::path& p) { replace_by_rename(p, "new version"); }, "new version"},
      {"written in place", [](const fs::path& p) { std::ofstream(p, std::ios::app) << " and more"; },
       old_bytes + " and more"},
      {"touched", [](const fs::path& p) { set_mtime(p, 1'600'000'000); }, old_bytes},
  };
  // after the source was seen and before it is opened for the copy; between the copy and
  // the delete of the source
  for (const MoveStep at : {MoveStep::kCopyChosen, MoveStep::kCopyNamed}) {
    for (const auto& c : cases) {
      // The trace names both the kind of change and the moment it was made.
      SCOPED_TRACE(std::string(c.how) + (at == MoveStep::kCopyChosen ? ", before the copy" : ", after the copy"));
      TempDir dir;
      const fs::path source = shm / "movie.mkv";
      write_file(source, old_bytes);
      // A fixed earlier time makes the "touched" case a real change of the modification time, even
      // though its bytes stay the same.
      set_mtime(source, 1'500'000'000);
      bool changed = false;
      const auto st = [&] {
        // std::exchange lets the change run only once, even if the step is reported again.
        test_support::MoveStepsSeen seen([&](MoveStep step) {
          if (step == at && !std::exchange(changed, true)) c.change(source);
        });
        return move_file(source.string(), (dir / "to/movie.mkv").string());
      }();
      // Proves the step was reached, so a failed move is due to the change and not to an earlier
      // stop.
      ASSERT_TRUE(changed);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error(), "The file changed while it was being moved, so it was left where it was: " + source.string());
      EXPECT_EQ(read_file(source), c.after);
      // The destination folder must hold neither the finished copy nor a temporary.
      EXPECT_EQ(test_support::names_in(dir / "to"), std::set<std::string>{});  // neither the copy nor a temporary
    }
  }
}

// Another process (say, a revert of this very move) deletes or replaces the copy once it has
// its name: the source is then the only whole file, and stays.
TEST(MoveFile, TheSourceStaysWhenItsNamedCopyIsTakenAway) {
  // Once the copy has its final name, another process deletes it, swaps in another file, swaps in
  // a copy with the same bytes and time, or appends to it. The source must stay, and the
  // destination keeps whatever the other process left.
  ShmDir shm;
  if (!shm.ok()) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  const std::string bytes(3 << 20, 'c');
  const struct {
    const char* how;
    std::function<void(const fs::path&)> change;
    // nullopt means the final name must be empty afterwards.
    std::optional<std::string> at_destination;  // what the final name holds afterwards
  } cases[] = {
      {"deleted", [](const fs::path& p) { fs::remove(p); }, std::nullopt},
      {"replaced by another file", [](const fs::path& p) { replace_by_rename(p, "another file"); }, "another file"},
      {"replaced by a copy of it",
       [](const fs::path& p) {
         // A sibling copy gets the same bytes and modification time and is renamed over the name,
         // so only the file's identity differs from what the move made.
         fs::copy_file(p, p.string() + ".again");
         fs::last_write_time(p.string() + ".again", fs::last_write_time(p));
         fs::rename(p.string() + ".again", p);
       },
       bytes},
      {"written to", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "!"; }, bytes + "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir dir;
    const fs::path source = shm / "movie.mkv", destination = dir / "to/movie.mkv";
    write_file(source, bytes);
    bool changed = false;
    const auto st = [&] {
      test_support::MoveStepsSeen seen([&](MoveStep step) {
        // The change targets the destination, not the source, and runs at most once.
        if (step == MoveStep::kCopyNamed && !std::exchange(changed, true)) c.change(destination);
      });
      return move_file(source.string(), destination.string());
    }();
    ASSERT_TRUE(changed);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "The copy at the new place was removed or replaced before the move finished, so the file "
                          "was left where it was: " + source.string());
    EXPECT_EQ(read_file(source), bytes);
    // The destination exists exactly when the case expects content there.
    EXPECT_EQ(fs::exists(destination), c.at_destination.has_value());
    if (c.at_destination) {
      EXPECT_EQ(read_file(destination), *c.at_destination);
    }
    // Counting the folder's names also checks that no temporary stays beside the final name.
    EXPECT_EQ(test_support::names_in(dir / "to").size(), c.at_destination ? 1u : 0u);  // no temporary stays
  }
}

// An append-only source folder refuses the rename itself, so a move within one file system stops
// at once with EPERM naming that folder.
TEST(MoveFile, ARenameTheSystemRefusesCopiesNothing) {
  TempDir dir;
  ShmDir shm;
  write_file(dir / "in/a.txt", "a");
  {
    // The lock holds only inside this block, so the cleanup and later checks can change the folder
    // again.
    test_support::AppendOnlyFolder locked(dir / "in");
    if (!locked.ok()) GTEST_SKIP() << "this file system does not take the append-only flag";
    std::vector<MoveStep> steps;
    const auto refused = [&] {
      test_support::MoveStepsSeen seen([&](MoveStep step) { steps.push_back(step); });
      return move_file((dir / "in/a.txt").string(), (dir / "out/a.txt").string());
    }();
    EXPECT_EQ(refused.error(), "Operation not permitted: " + (dir / "in").string());
    // Only the starting step was reported: nothing was copied and then undone.
    EXPECT_EQ(steps, std::vector<MoveStep>{MoveStep::kStarting});  // no copy was begun and undone
    // Across file systems the copy is made first; the refused delete then makes the move take the
    // copy away again.
    if (shm.ok()) {
      // across file systems the copy is made, the delete refused, and the copy removed again
      EXPECT_EQ(move_file((dir / "in/a.txt").string(), (shm / "a.txt").string()).error(),
                "Operation not permitted: " + (dir / "in").string());
      EXPECT_EQ(test_support::names_in(shm.path()), std::set<std::string>{});
    }
  }
  // Neither mode created the destination folder's content.
  EXPECT_EQ(test_support::names_in(dir / "out"), std::set<std::string>{});
  EXPECT_EQ(read_file(dir / "in/a.txt"), "a");

  // The permission case changes the effective user, which only root can do.
  if (geteuid() != 0) GTEST_SKIP() << "the permission case needs root to act as another user";
  // a user who may read the file and write the target folder, but not change the file's folder
  for (const fs::path& p : {dir.path(), dir / "in"}) ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  fs::create_directories(dir / "out");
  ASSERT_EQ(::chmod((dir / "out").c_str(), 0777), 0);
  const auto st = [&] {
    // The effective user is uid 65534 only inside the lambda, so the checks after it run as root
    // again.
    test_support::EffectiveUser nobody(65534);
    return move_file((dir / "in/a.txt").string(), (dir / "out/a.txt").string());
  }();
  // The denial names the source folder, where the file could not be removed.
  EXPECT_EQ(st.error(), "Permission denied: " + (dir / "in").string());
  EXPECT_EQ(test_support::names_in(dir / "out"), std::set<std::string>{});
  EXPECT_EQ(read_file(dir / "in/a.txt"), "a");
}

// A killed copy leaves "{name}.veltrin-unfinished-copy-XXXXXX.part" beside its destination;
// the next move to that name removes it, and nothing that a user could have made.
TEST(MoveFile, TheNextMoveRemovesOnlyTheUnfinishedCopiesAMoveMade) {
  // Leftovers of a killed copy sit in the destination folder. Only regular files named exactly the
  // destination name, the marker, six letters or digits and ".part" are removed; a wrong length, a
  // wrong character, a changed suffix or another file's name are kept.
  TempDir dir;
  const fs::path to = dir / "to";
  write_file(dir / "user.txt", "the user's");
  // Built from the same constant the move uses, so the names here match its pattern.
  const std::string marker(kUnfinishedCopyMarker);
  const auto plain = [](const fs::path& p) { write_file(p, "partial"); };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  std::vector<Case> cases = {
      {"a.txt" + marker + "Ab3dE9.part", plain, true},
      {"a.txt" + marker + "zZ09aQ.part", plain, true},
      {"a.txt" + marker + "Ab3dE.part", plain, false},  // five letters
      {"a.txt" + marker + "Ab3dE9x.part", plain, false},
      {"a.txt" + marker + "Ab-dE9.part", plain, false},
      {"a.txt" + marker + "Ab3dE9.part.bak", plain, false},
      {"a.txt" + marker + "Ab3dE9.PART", plain, false},
      {"b.txt" + marker + "Ab3dE9.part", plain, false},  // another file's
      {"xa.txt" + marker + "Ab3dE9.part", plain, false},
      {"a.txt" + marker + "Link00.part", [&](const fs::path& p) { fs::create_symlink(dir / "user.txt", p); }, false},
      {"a.txt" + marker + "Fold00.part", [](const fs::path& p) { fs::create_directories(p / "inner"); }, false},
      {"a.txt" + marker + "Hard00.part", [&](const fs::path& p) { fs::create_hard_link(dir / "user.txt", p); }, false},
  };
  // Only root can hand a file to another owner, so that case is added only then; a leftover owned
  // by someone else must stay.
  if (geteuid() == 0)
    cases.push_back({"a.txt" + marker + "Other0.part",
                     [](const fs::path& p) {
                       write_file(p, "another user's");
                       ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                     },
                     false});
  fs::create_directories(to);
  for (const auto& c : cases) c.make(to / c.name);
  write_file(dir / "in/a.txt", "a");
  // The move must succeed even though leftovers of its own name lie beside it.
  ASSERT_TRUE(move_file((dir / "in/a.txt").string(), (to / "a.txt").string()));
  EXPECT_EQ(read_file(to / "a.txt"), "a");
  // symlink_status checks the link entries themselves, not their targets.
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(to / c.name)), c.removed) << c.name;
  // The file reached through the kept link and hard link still holds its bytes.
  EXPECT_EQ(read_file(dir / "user.txt"), "the user's");
  EXPECT_TRUE(fs::exists(to / ("a.txt" + marker + "Fold00.part/inner")));
}

// The moves of one action list a folder once and still find every file's leftovers there.
TEST(MoveFile, MovesOfOneActionShareOneListingOfTheirFolder) {
  // One UnfinishedCopies, passed to both moves through the guard, holds what was found in the
  // folder; the second move must still remove its own leftover from it.
  TempDir dir;
  const fs::path to = dir / "to";
  const std::string marker(kUnfinishedCopyMarker);
  const std::string b_left = "b.txt" + marker + "Ab3dE9.part", c_left = "c.txt" + marker + "Qw3rt9.part",
                    c_near = "c.txt" + marker + "Qw3rt.part";
  for (const auto& name : {b_left, c_left, c_near}) write_file(to / name, "partial");
  write_file(dir / "in/b.txt", "b");
  write_file(dir / "in/c.txt", "c");
  UnfinishedCopies leftovers;
  const MoveGuard guard{.leftovers = &leftovers};
  ASSERT_TRUE(move_file((dir / "in/b.txt").string(), (to / "b.txt").string(), guard));
  EXPECT_FALSE(fs::exists(to / b_left));
  // The first move removes only the leftover that matches its own name.
  EXPECT_TRUE(fs::exists(to / c_left));  // not b's to take
  ASSERT_TRUE(move_file((dir / "in/c.txt").string(), (to / "c.txt").string(), guard));
  EXPECT_FALSE(fs::exists(to / c_left));
  // The near miss survives both moves.
  EXPECT_TRUE(fs::exists(to / c_near));
  EXPECT_EQ(read_file(to / "b.txt"), "b");
  EXPECT_EQ(read_file(to / "c.txt"), "c");
}

// User-namespace extended attributes go along on a move to tmpfs and back onto the temporary
// folder's file system.
TEST(MoveFile, AcrossFileSystemsTheUserAttributesGoAlong) {
  ShmDir shm;
  if (!shm.ok()) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  TempDir dir;
  const std::pair<std::string, std::string> attributes[] = {{"user.xdg.tags", "work,2024"},
                                                            {"user.xdg.origin.url", "https://example.org/a.pdf"}};
  write_file(dir / "a.pdf", "pdf");
  // If either attribute cannot be set, the whole case is skipped rather than failed.
  for (const auto& [name, value] : attributes)
    if (::setxattr((dir / "a.pdf").c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
      GTEST_SKIP() << "the temporary folder takes no user attributes";
  // Reads at most 256 bytes; a failed read yields an empty string, which then fails the
  // comparison.
  auto attribute = [](const fs::path& p, const std::string& name) {
    std::string value(256, '\0');
    const ssize_t n = ::getxattr(p.c_str(), name.c_str(), value.data(), value.size());
    value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return value;
  };
  // there and back: tmpfs and the temporary folder's file system
  ASSERT_TRUE(move_file((dir / "a.pdf").string(), (shm / "a.pdf").string()));
  ASSERT_TRUE(move_file((shm / "a.pdf").string(), (dir / "back/a.pdf").string()));
  for (const auto& [name, value] : attributes) EXPECT_EQ(attribute(dir / "back/a.pdf", name), value) << name;
  EXPECT_EQ(read_file(dir / "back/a.pdf"), "pdf");
}

// Attributes of other namespaces belong to the system and the file system the file was on:
// root's move does not carry them along.
TEST(MoveFile, AcrossFileSystemsOnlyUserAttributesGoAlong) {
  // Only root may set trusted attributes, so the case is skipped for other users.
  if (geteuid() != 0) GTEST_SKIP() << "only root may set trusted attributes";
  ShmDir shm;
  if (!shm.ok()) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  TempDir dir;
  const std::string name = "trusted.veltrin-test", value = "the system's";
  write_file(dir / "a.txt", "a");
  // The empty probe on the target file system proves it can hold such an attribute, so its absence
  // after the move comes from the copy and not from tmpfs.
  write_file(shm / "probe", "");
  // the copy could carry it only where both file systems hold one
  for (const fs::path& p : {dir / "a.txt", shm / "probe"})
    if (::setxattr(p.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
      GTEST_SKIP() << p.parent_path() << " takes no trusted attributes";
  ASSERT_TRUE(move_file((dir / "a.txt").string(), (shm / "a.txt").string()));
  EXPECT_EQ(read_file(shm / "a.txt"), "a");
  const ssize_t size = ::getxattr((shm / "a.txt").c_str(), name.c_str(), nullptr, 0);
  // errno is saved at once, before the EXPECT macros could change it.
  const int code = errno;
  EXPECT_EQ(size, -1);
  // ENODATA means the moved file has no attribute of that name.
  EXPECT_EQ(code, ENODATA);
}

// An ordinary user may move a file into a folder of another file system that it may write and
// search but not list: that folder cannot be flushed by itself, its whole file system is.
TEST(MoveFile, AcrossFileSystemsIntoAFolderThatCannotBeListed) {
  // As uid 65534, the file is moved into a folder with mode 0300: the owner may write and search
  // it but not list it. The move must succeed without reading that folder.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as an ordinary user";
  ShmDir shm;
  if (!shm.ok()) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  constexpr uid_t kNobody = 65534;
  TempDir dir;
  const fs::path closed = dir / "closed";
  write_file(shm / "a.txt", "a");
  fs::create_directories(closed);
  // Everything the move touches belongs to 65534, so the user's own rights decide what is allowed.
  for (const fs::path& p : {dir.path(), closed, shm.path(), shm / "a.txt"})
    ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0) << p;
  ASSERT_EQ(::chmod(closed.c_str(), 0300), 0);
  const auto st = [&] {
    test_support::EffectiveUser nobody(kNobody);
    return move_file((shm / "a.txt").string(), (closed / "a.txt").string());
  }();
  ASSERT_TRUE(st) << st.error();
  // Read permission is given back before the folder is read to check the result.
  ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
  EXPECT_EQ(read_file(closed / "a.txt"), "a");
  EXPECT_EQ(test_support::names_in(closed), std::set<std::string>{"a.txt"});
  EXPECT_FALSE(fs::exists(shm / "a.txt"));
}

// A child process kills itself at one step of a move across file systems; at every step the final
// name holds either nothing or the whole file, and any other name is a recognised unfinished copy.
TEST(MoveFile, AKilledCopyNeverLeavesAPartialFileUnderTheName) {
  ShmDir shm;
  if (!shm.ok()) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  std::string content(3 << 20, '\0');
  // A repeating a-to-z pattern instead of one byte, so misplaced or missing chunks do not compare
  // equal.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const struct {
    MoveStep step;
    bool at_source, at_destination, temporary;
  } cases[] = {
      {MoveStep::kCopyStarted, true, false, true},
      {MoveStep::kCopyFlushed, true, false, true},
      {MoveStep::kCopyNamed, true, true, false},  // whole at both places
      {MoveStep::kSourceDeleted, false, true, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path source = shm / "big.bin", destination = dir / "to/big.bin";
    write_file(source, content);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      test_support::MoveStepsSeen seen([&](MoveStep step) {
        // SIGKILL cannot be caught, so no cleanup in the move can run after it.
        if (step == c.step) ::raise(SIGKILL);
      });
      (void)move_file(source.string(), destination.string());
      // Reached only if the step never came; _exit skips the exit handlers the child inherited,
      // and the parent then fails on WIFSIGNALED.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The step's number is printed with each failure to tell the cases apart.
    ASSERT_TRUE(WIFSIGNALED(status)) << static_cast<int>(c.step);
    EXPECT_EQ(fs::exists(source), c.at_source) << static_cast<int>(c.step);
    if (c.at_source) {
      EXPECT_EQ(read_file(source), content);
    }
    std::set<std::string> names = test_support::names_in(dir / "to");
    // erase returns 1 only if the final name was there, and removes it so only other names remain
    // to count.
    EXPECT_EQ(names.erase("big.bin") == 1, c.at_destination) << static_cast<int>(c.step);
    if (c.at_destination) {
      EXPECT_EQ(read_file(destination), content);
    }
    // Before the copy is named, exactly one temporary remains; from then on, none.
    EXPECT_EQ(names.size(), c.temporary ? 1u : 0u);
    for (const auto& name : names) EXPECT_TRUE(test_support::is_unfinished_copy(name)) << name;
  }
}

// Uses the shared fixture's database, action helpers and temporary folder.
class CrossDevice : public test_support::CleanupFixture {};

// A two-file move action where the second copy runs past the size limit: the action fails with the
// system's text, the first file stays moved and logged, and the second keeps both its place and
// its index row.
TEST_F(CrossDevice, AFailedCopyStopsTheActionAndLeavesTheFileWhereItWas) {
  ShmDir shm;
  if (!shm.ok()) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  write_file(shm / "small.txt", "small");
  write_file(shm / "large.bin", std::string(256 << 10, 'l'));
  // Both files are indexed under the root "shm" before the action runs.
  for (const char* name : {"small.txt", "large.bin"}) ASSERT_TRUE(upsert_file(db(), shm / name, "shm"));
  const auto small = *record_of((shm / "small.txt").string());
  const auto large = *record_of((shm / "large.bin").string());
  auto done = [&] {
    FileSizeLimit limit(64 << 10);
    // The limit applies only while the action runs.
    return execute(suggestion("move", {small, large}, std::nullopt, (dir / "target").string()));
  }();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "File too large");
  EXPECT_EQ(read_file(dir / "target/small.txt"), "small");  // moved before the failure, and logged
  EXPECT_FALSE(fs::exists(dir / "target/large.bin"));
  EXPECT_EQ(read_file(shm / "large.bin"), std::string(256 << 10, 'l'));
  // One logged file row: only the file moved before the failure is recorded.
  EXPECT_EQ(count("organization_action_files"), 1);
  EXPECT_EQ(record_of((shm / "large.bin").string()), large);  // its index row is as it was
  // The moved file's row is gone from its old path.
  EXPECT_FALSE(record_of((shm / "small.txt").string()));
}

// A stash action across file systems and its revert through the app's command each keep the bytes
// and the modification time, and the index records the kept time rather than the moment of the
// move.
TEST_F(CrossDevice, AnActionAndItsRevertAcrossFileSystems) {
  ShmDir shm;
  if (!shm.ok()) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  write_file(shm / "w/old.txt", "old bytes");
  set_mtime(shm / "w/old.txt", 1'200'000'000);
  ASSERT_TRUE(upsert_file(db(), shm / "w/old.txt", (shm / "w").string()));
  const auto record = record_of((shm / "w/old.txt").string());
  ASSERT_TRUE(record);
  auto done = execute(suggestion("stash", {*record}));
  ASSERT_TRUE(done) << done.error();
  // The stash destination is taken from the action's result, not built here.
  const fs::path stashed = done->files[0].new_path;
  EXPECT_EQ(read_file(stashed), "old bytes");
  EXPECT_EQ(test_support::mtime_of(stashed), 1'200'000'000);
  EXPECT_EQ(record_of(stashed.string())->modified_at, 1'200'000'000);  // it does not look new
  EXPECT_FALSE(fs::exists(shm / "w/old.txt"));

  // The revert is called with the action's id in a JSON argument, e.g. {"id":7} for id 7.
  auto reverted = test_support::invoke(app, "revert_organization_action", R"({"id":)" + std::to_string(done->id) + "}");
  ASSERT_TRUE(reverted.ok) << reverted.json;
  EXPECT_EQ(read_file(shm / "w/old.txt"), "old bytes");
  EXPECT_EQ(test_support::mtime_of(shm / "w/old.txt"), 1'200'000'000);
  // After the revert, nothing is left at the stash location.
  EXPECT_FALSE(fs::exists(stashed));
}

}  // namespace
}  // namespace veltrin
