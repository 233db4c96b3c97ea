// Moving the user's files: no-replace renames, the copy across file systems, free names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "cleanup/move_file.h"
#include "cleanup/path_rules.h"
#include "file_index/path_text.h"
#include "cleanup/unique_destination.h"
#include "cleanup_support.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

void set_mtime(const fs::path& p, std::int64_t sec) {
  const struct timespec times[2] = {{static_cast<time_t>(sec), 0}, {static_cast<time_t>(sec), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// A folder on the tmpfs of /dev/shm, another device than the temporary folder's.
class ShmDir {
 public:
  ShmDir() {
    std::string tmpl = "/dev/shm/veltrin-test-XXXXXX";
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ShmDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  bool ok() const { return !path_.empty(); }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// While it lives, writes beyond `bytes` fail with EFBIG (and raise no signal): a copy that
// fails partway, for root too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_ {};
  void (*handler_)(int) = nullptr;
};

bool other_device(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev;
}

TEST(PathRules, Table) {
  const struct {
    const char* path;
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
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
    EXPECT_EQ(parent_folder_of(c.path), c.parent) << c.path;
  }
  EXPECT_EQ(join_path("/", "a"), "/a");
  EXPECT_EQ(join_path("/x/", "a"), "/x/a");
  EXPECT_EQ(join_path("", "a"), "a");
}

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
  for (const auto& c : cases) EXPECT_EQ(path_has_prefix_components(c.path, c.root), c.want) << c.path << " " << c.root;
}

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
               {"README", "README (1)", "README (2)"}};
  for (const auto& c : cases) {
    const std::string free = (dir / (std::string("free-") + c.name)).string();
    EXPECT_EQ(*unique_destination(free), free);
    write_file(dir / c.name);
    EXPECT_EQ(*unique_destination((dir / c.name).string()), (dir / c.first).string());
    write_file(dir / c.first);
    EXPECT_EQ(*unique_destination((dir / c.name).string()), (dir / c.second).string());
  }
  // a dangling link takes its name too
  ASSERT_EQ(::symlink("/nonexistent/target", (dir / "link.txt").c_str()), 0);
  EXPECT_EQ(*unique_destination((dir / "link.txt").string()), (dir / "link (1).txt").string());
}

TEST(UniqueDestination, EveryNumberedNameTaken) {
  TempDir dir;
  write_file(dir / "r.txt", "original");
  for (int n = 1; n <= 9999; ++n) {
    const int fd = ::open((dir / ("r (" + std::to_string(n) + ").txt")).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const auto full = unique_destination((dir / "r.txt").string());
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(),
            "Could not find a free name for " + (dir / "r.txt").string() + ": every numbered name up to 9999 is taken.");

  // the command fails the file and replaces nothing
  testing::write_file(dir / "in/r.txt", "moving");
  const auto moved = move_file((dir / "in/r.txt").string(), (dir / "r.txt").string());
  EXPECT_FALSE(moved);
  EXPECT_EQ(read_file(dir / "r.txt"), "original");
  EXPECT_EQ(read_file(dir / "in/r.txt"), "moving");
}

TEST(MoveFile, NeverReplaces) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  write_file(dir / "b.txt", "b");
  const auto st = move_file((dir / "a.txt").string(), (dir / "b.txt").string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "File exists");
  EXPECT_EQ(read_file(dir / "a.txt"), "a");
  EXPECT_EQ(read_file(dir / "b.txt"), "b");

  EXPECT_EQ(move_file((dir / "gone.txt").string(), (dir / "c.txt").string()).error(), "No such file or directory");
  EXPECT_EQ(move_file((dir / "a.txt").string(), (dir.path().string() + std::string("/x\0y", 4))).error(),
            "Invalid argument");

  ASSERT_TRUE(move_file((dir / "a.txt").string(), (dir / "new/deeper/a.txt").string()));
  EXPECT_EQ(read_file(dir / "new/deeper/a.txt"), "a");
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
}

TEST(MoveFile, AcrossFileSystemsKeepsTimeAndPermissions) {
  ShmDir shm;
  if (!shm.ok()) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  TempDir dir;
  ASSERT_TRUE(other_device(dir.path(), "/dev/shm"));
  const std::string content(3 << 20, 'z');  // more than one copy buffer
  write_file(shm / "big.bin", content);
  fs::permissions(shm / "big.bin", fs::perms(04754));
  set_mtime(shm / "big.bin", 1'000'000'000);

  ASSERT_TRUE(move_file((shm / "big.bin").string(), (dir / "to/big.bin").string()));
  EXPECT_FALSE(fs::exists(shm / "big.bin"));
  EXPECT_EQ(read_file(dir / "to/big.bin"), content);
  EXPECT_EQ(testing::mtime_of(dir / "to/big.bin"), 1'000'000'000);
  EXPECT_EQ(testing::mode_of(dir / "to/big.bin"), 0754u);  // without the set-user-ID bit

  // and back, onto a name that is taken: nothing is replaced
  write_file(shm / "big.bin", "other");
  const auto st = move_file((dir / "to/big.bin").string(), (shm / "big.bin").string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "File exists");
  EXPECT_EQ(read_file(shm / "big.bin"), "other");
  EXPECT_EQ(read_file(dir / "to/big.bin"), content);
}

TEST(MoveFile, AFailedCopyRemovesWhatItWroteAndKeepsTheSource) {
  ShmDir shm;
  if (!shm.ok()) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  TempDir dir;
  const std::string content(256 << 10, 'q');
  write_file(shm / "src.bin", content);
  const auto st = [&] {
    FileSizeLimit limit(64 << 10);
    return move_file((shm / "src.bin").string(), (dir / "dst.bin").string());
  }();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "File too large");
  EXPECT_FALSE(fs::exists(dir / "dst.bin"));
  EXPECT_EQ(read_file(shm / "src.bin"), content);
}

class CrossDevice : public testing::CleanupFixture {};

TEST_F(CrossDevice, AFailedCopyStopsTheActionAndLeavesTheFileWhereItWas) {
  ShmDir shm;
  if (!shm.ok()) GTEST_SKIP() << "/dev/shm is missing here, so there is no second file system to move to";
  write_file(shm / "small.txt", "small");
  write_file(shm / "large.bin", std::string(256 << 10, 'l'));
  for (const char* name : {"small.txt", "large.bin"}) ASSERT_TRUE(upsert_file(db(), shm / name, "shm"));
  const auto small = *record_of((shm / "small.txt").string());
  const auto large = *record_of((shm / "large.bin").string());
  auto done = [&] {
    FileSizeLimit limit(64 << 10);
    return execute(suggestion("move", {small, large}, std::nullopt, (dir / "target").string()));
  }();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "File too large");
  EXPECT_EQ(read_file(dir / "target/small.txt"), "small");  // moved before the failure, and logged
  EXPECT_FALSE(fs::exists(dir / "target/large.bin"));
  EXPECT_EQ(read_file(shm / "large.bin"), std::string(256 << 10, 'l'));
  EXPECT_EQ(count("organization_action_files"), 1);
  EXPECT_EQ(record_of((shm / "large.bin").string()), large);  // its index row is as it was
  EXPECT_FALSE(record_of((shm / "small.txt").string()));
}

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
  const fs::path stashed = done->files[0].new_path;
  EXPECT_EQ(read_file(stashed), "old bytes");
  EXPECT_EQ(testing::mtime_of(stashed), 1'200'000'000);
  EXPECT_EQ(record_of(stashed.string())->modified_at, 1'200'000'000);  // it does not look new
  EXPECT_FALSE(fs::exists(shm / "w/old.txt"));

  auto reverted = testing::invoke(app, "revert_organization_action", R"({"id":)" + std::to_string(done->id) + "}");
  ASSERT_TRUE(reverted.ok) << reverted.json;
  EXPECT_EQ(read_file(shm / "w/old.txt"), "old bytes");
  EXPECT_EQ(testing::mtime_of(shm / "w/old.txt"), 1'200'000'000);
  EXPECT_FALSE(fs::exists(stashed));
}

}  // namespace
}  // namespace veltrin
