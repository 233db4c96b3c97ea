#pragma once
// Fixtures for the cleanup tests: files on disk indexed under a root, suggestions made of
// them, and views of the log and the index.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cleanup/execute_suggestion.h"
#include "base/unfinished_copy.h"
#include "cleanup/move_steps.h"
#include "file_index/file_store.h"
#include "store/rows.h"
#include "test_support.h"

namespace veltrin::test_support {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CleanupFixture : public AppFixture {
 protected:
  // Writes the file (content: its own relative name), indexes it under `root_`, and
  // answers its record as the index holds it.
  FileRecord indexed(const std::string& rel, const std::string& content = "") {
    const std::filesystem::path p = root_ / rel;
    write_file(p, content.empty() ? rel : content);
    EXPECT_TRUE(upsert_file(db(), p, root_.string()));
    return record_of(p.string()).value_or(FileRecord{});
  }

  std::optional<FileRecord> record_of(const std::string& path) {
    auto files = load_all_files(db());
    EXPECT_TRUE(files);
    for (auto& f : *files)
      if (f.path == path) return f;
    return std::nullopt;
  }

  static CleanupSuggestion suggestion(const std::string& action, std::vector<FileRecord> files,
                                      std::optional<std::string> name = std::nullopt,
                                      std::optional<std::string> folder = std::nullopt,
                                      const std::string& title = "Tidy up") {
    CleanupSuggestion s;
    s.id = "test";
    s.kind = "Test";
    s.action = action;
    s.title = title;
    s.reason = "because";
    s.suggested_name = std::move(name);
    s.suggested_folder = std::move(folder);
    s.files = std::move(files);
    return s;
  }

  Result<OrganizationAction> execute(const CleanupSuggestion& s, std::optional<std::string> remark = std::nullopt) {
    return execute_cleanup_suggestion(state(), s, remark, [this] { return app.app_data_dir(); });
  }

  std::int64_t count(const std::string& table) {
    auto stmt = db().prepare("SELECT count(*) FROM " + table);
    EXPECT_TRUE(stmt && *stmt->step());
    return *stmt->column_int(0);
  }

  std::vector<std::string> indexed_paths() {
    auto stmt = db().prepare("SELECT path FROM files ORDER BY path");
    return *collect_rows(*stmt, first_text_column);
  }

  std::filesystem::path stash() const { return dir / "data" / "Veltrin Stash"; }

  std::filesystem::path root_ = dir / "root";
};

// A folder on the tmpfs of /dev/shm, another device than the temporary folder's.
class ShmDir {
 public:
  ShmDir() {
    std::string tmpl = "/dev/shm/veltrin-test-XXXXXX";
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ShmDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

inline bool other_device(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev;
}

// While it lives, the folder is append-only (chattr +a): nothing in it can be renamed or
// deleted, by root either. ok() is false when the file system does not take the flag.
class AppendOnlyFolder {
 public:
  explicit AppendOnlyFolder(const std::filesystem::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {
    int flags = 0;
    ok_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
          (flags |= FS_APPEND_FL, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
  }
  ~AppendOnlyFolder() {
    int flags = 0;
    if (ok_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_APPEND_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  AppendOnlyFolder(const AppendOnlyFolder&) = delete;
  AppendOnlyFolder& operator=(const AppendOnlyFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

// Runs `at` at each step of every move while it lives.
class MoveStepsSeen {
 public:
  explicit MoveStepsSeen(MoveStepHook at) { set_move_step_hook(std::move(at)); }
  ~MoveStepsSeen() { set_move_step_hook({}); }
  MoveStepsSeen(const MoveStepsSeen&) = delete;
  MoveStepsSeen& operator=(const MoveStepsSeen&) = delete;
};

inline bool is_unfinished_copy(const std::filesystem::path& p) {
  const std::string name = p.filename().string();
  return name.find(kUnfinishedCopyMarker) != std::string::npos && name.ends_with(kUnfinishedCopyEnding);
}

// The names in a folder; none when it does not exist.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

inline std::int64_t mtime_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mtim.tv_sec;
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A file as it stood before an action: where, its bytes, modification time and mode.
struct StartingFile {
  std::filesystem::path path;
  std::string bytes;
  std::int64_t mtime;
  unsigned mode;
};

// Three files of distinct bytes, times and modes; one larger than a copy's buffer, so that a
// kill or a second copy can meet it in the middle of its copy.
inline std::vector<StartingFile> make_starting_files(const std::filesystem::path& root) {
  const struct {
    const char* rel;
    std::size_t size;
    unsigned mode;
  } specs[] = {{"a.txt", 100, 0644}, {"sub/big.bin", (1 << 20) + 4096, 0600}, {"c.txt", 10, 0755}};
  std::vector<StartingFile> files;
  std::int64_t mtime = 1'400'000'000;
  for (const auto& s : specs) {
    std::string bytes = std::string(s.rel) + ":";
    while (bytes.size() < s.size) bytes += static_cast<char>('a' + bytes.size() % 26);
    const std::filesystem::path p = root / s.rel;
    write_file(p, bytes);
    EXPECT_EQ(::chmod(p.c_str(), s.mode), 0);
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    files.push_back({p, bytes, mtime++, s.mode});
  }
  return files;
}

// Stashes the files as they stand, each under its own folder as source root.
inline CleanupSuggestion stash_of(const std::vector<StartingFile>& files, const std::string& title) {
  CleanupSuggestion s;
  s.action = "stash";
  s.title = title;
  for (const auto& f : files) {
    FileRecord record;
    record.path = f.path.string();
    record.source_root = f.path.parent_path().string();
    s.files.push_back(record);
  }
  return s;
}

inline std::optional<std::int64_t> reverted_at(Connection& db, std::int64_t id) {
  auto stmt = db.prepare("SELECT reverted_at FROM organization_actions WHERE id = ?1");
  stmt->bind(1, id);
  EXPECT_TRUE(*stmt->step());
  return *stmt->column_optional_int(0);
}

// Every regular file below the folders, the database and its companions and unfinished
// copies aside.
inline std::vector<std::filesystem::path> user_files(const std::vector<std::filesystem::path>& tops) {
  std::vector<std::filesystem::path> out;
  for (const auto& top : tops)
    for (const auto& e : std::filesystem::recursive_directory_iterator(top))
      if (e.is_regular_file() && !e.path().filename().string().starts_with("veltrin.sqlite") &&
          !is_unfinished_copy(e.path()))
        out.push_back(e.path());
  return out;
}

inline std::vector<std::pair<std::string, std::string>> logged_moves(Connection& db) {
  auto stmt = db.prepare("SELECT original_path, new_path FROM organization_action_files");
  std::vector<std::pair<std::string, std::string>> out;
  while (stmt && *stmt->step()) out.emplace_back(*stmt->column_text(0), *stmt->column_text(1));
  return out;
}

// Every starting file is whole, at its own path or at a path the log moved it to, and none
// is lost.
inline void check_whole_at_known_places(Connection& db, const std::vector<StartingFile>& files,
                                        const std::vector<std::filesystem::path>& tops) {
  const auto moves = logged_moves(db);
  std::map<std::string, int> seen;
  for (const auto& p : user_files(tops)) {
    const std::string bytes = read_file(p);
    const StartingFile* which = nullptr;
    for (const auto& f : files)
      if (f.bytes == bytes) which = &f;
    ASSERT_TRUE(which) << "not whole, or not a starting file: " << p;
    bool known = p == which->path;
    for (const auto& [original, moved] : moves) known = known || (original == which->path && moved == p);
    EXPECT_TRUE(known) << p << " holds " << which->path << " at a place the log does not know";
    ++seen[which->path];
  }
  for (const auto& f : files) EXPECT_GE(seen[f.path], 1) << "lost: " << f.path;
}

}  // namespace veltrin::test_support
