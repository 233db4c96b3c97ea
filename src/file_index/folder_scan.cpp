#include "file_index/folder_scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/file_descriptor.h"
#include "base/text.h"
#include "base/unfinished_copy.h"
#include "file_index/dir_listing.h"
#include "file_index/file_store.h"
#include "base/path_text.h"
#include "file_index/folder_filter.h"
#include "file_index/folder_rules.h"
#include "file_index/keyword_match.h"
#include "file_index/scan_roots.h"
#include "file_index/search_filters.h"
#include "store/rows.h"
#include "store/transaction.h"

namespace veltrin {
namespace {

// ".part" passes over the unfinished copies that moves between file systems make too.
constexpr std::array<std::string_view, 5> kTempNameEndings{".tmp", ".temp", ".crdownload", kUnfinishedCopyEnding,
                                                           ".download"};

// should_visit for a name given as the system's bytes; a name that is valid UTF-8 already is
// not copied.
bool should_visit_entry(const std::string& name) {
  return is_valid_utf8(name) ? should_visit(name) : should_visit(to_valid_utf8(name));
}

bool is_temporary_name(const std::string& name) {
  const std::string lower = to_lower(name);
  if (lower.starts_with("~$")) return true;
  for (const auto ending : kTempNameEndings)
    if (lower.ends_with(ending)) return true;
  return false;
}

// Whether anything is at the path, links followed; a text holding a NUL names nothing.
bool exists_following_links(const std::string& path) {
  struct stat st {};
  return path.find('\0') == std::string::npos && stat(path.c_str(), &st) == 0;
}

// Whether an entry is still at the path; a link counts as itself.
bool entry_still_there(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Whether a failed look-up says that nothing is there. Any other failure (a folder that may
// not be searched, an I/O error) may still hide the file.
bool says_nothing_there(int error) { return error == ENOENT || error == ENOTDIR; }

// What a root's walk listed, kept small: a hash of each folder it listed, and of each file
// in one with its folder. Only a hint of which rows to look up: a row goes only after a
// look-up says its file is gone, so a rare collision at worst keeps a row one scan longer.
class WalkSeen {
 public:
  void clear() {
    folders_.clear();
    files_.clear();
    sorted_ = false;
  }

  void listed(const std::string& folder, const std::vector<DirEntry>& entries) {
    const std::uint64_t in = hash(folder);
    folders_.push_back(in);
    for (const auto& e : entries)
      if (e.kind == EntryKind::file) files_.push_back(with_folder(in, e.name));
    sorted_ = false;
  }

  // Whether a file of that name was listed in the folder; none when the walk did not list it.
  std::optional<bool> found(std::string_view folder, std::string_view name) {
    if (!sorted_) {
      std::sort(folders_.begin(), folders_.end());
      std::sort(files_.begin(), files_.end());
      sorted_ = true;
    }
    const std::uint64_t in = hash(folder);
    if (!std::binary_search(folders_.begin(), folders_.end(), in)) return std::nullopt;
    return std::binary_search(files_.begin(), files_.end(), with_folder(in, name));
  }

 private:
  static std::uint64_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
  static std::uint64_t with_folder(std::uint64_t folder, std::string_view name) {
    return folder ^ (hash(name) + 0x9e3779b97f4a7c15ULL + (folder << 6) + (folder >> 2));
  }

  std::vector<std::uint64_t> folders_;
  std::vector<std::uint64_t> files_;
  bool sorted_ = false;
};

// The folders of rows, taken one at a time: a row's file is found in what the walk listed of
// its folder, when it listed it, else looked up by name in the opened folder, which spares
// each look-up a walk of the whole path and reaches files whose whole path is longer than
// the system takes.
class RowFolders {
 public:
  explicit RowFolders(WalkSeen* seen) : seen_(seen) {}

  // Whether a row's path names no file: nothing there, or no regular file (the index holds
  // nothing else). By what the walk listed, only a hint: the folder may have changed since.
  bool gone(const std::string& path) {
    if (path.find('\0') != std::string::npos) return true;
    const auto name = last_component(path);
    if (!name) return false;
    const std::string_view folder = parent_text_or_empty(path).value_or(".");
    if (seen_)
      if (const auto found = seen_->found(folder, *name)) return !*found;
    if (!taken_ || folder != folder_) take(std::string(folder));
    if (!fd_) return says_nothing_there(open_error_);
    struct stat st {};
    if (::fstatat(fd_.get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return !S_ISREG(st.st_mode);
    return says_nothing_there(errno);
  }

 private:
  void take(std::string folder) {
    folder_ = std::move(folder);
    taken_ = true;
    fd_.reset(::open(folder_.empty() ? "." : folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    open_error_ = fd_ ? 0 : errno;
  }

  WalkSeen* seen_;
  std::string folder_;
  bool taken_ = false;
  FileDescriptor fd_;
  int open_error_ = 0;
};

// A batch of found files is written in one transaction when its first file has waited this
// long (while it waits, the clock is read at every file and every folder the walk comes to),
// before a limit is tested against the indexed count, and at the end of each root. Its size
// is set by time alone, as every commit costs disk syncs; the match limit bounds it, so a
// scan shorter than this writes once.
constexpr auto kBatchTime = std::chrono::milliseconds(250);

enum class Step {
  go_on,
  leave_root,  // the root was removed meanwhile: nothing more is written under it
  stop,        // a limit or a lost batch ends the scan
};

// The walk reads the file system without holding the database; the files it indexes wait
// in a batch, which is written as one short write transaction. So another copy of the
// program sees the scan's progress batch by batch and waits at most for one batch to be
// written, and a killed scan loses only the batch it had not written yet.
class Scan {
 public:
  Scan(Connection& db, const SearchFilters& filters, const ScanEnvironment& environment)
      : db_(db),
        filters_(filters),
        tokens_(filters.tokens),
        environment_(environment),
        real_folder_(real_folder_of_filter(filters.folder)),
        data_version_at_start_(data_version()) {}

  ScanSummary& summary() { return summary_; }
  // The error that cost the scan a batch, if one did.
  const std::optional<std::string>& lost() const { return lost_; }

  // false: the scan ends here.
  bool scan_root(const ScanRoot& root) {
    if (!exists_following_links(root.path)) {
      summary_.errors.push_back("Folder no longer exists: " + root.path);
      return true;
    }
    root_ = &root;
    written_in_root_ = 0;
    seen_.clear();
    Step step = walk_root();
    const Step last = flush();
    if (step == Step::go_on) step = last;
    if (step == Step::leave_root || lost_) return step != Step::stop;
    if (const Step dropped = drop_rows_of_gone_files(); dropped != Step::go_on) step = dropped;
    seen_.clear();
    return step != Step::stop;
  }

 private:
  // Where the folder filter starts this root's walk, and whether the files found there pass
  // it. The filter is taken at its real path, so that "a/./b" or a link out of the root can
  // neither index a file twice nor bring in files from outside the root; the search reads
  // the filter by the same rule (FolderFilter).
  std::string start_folder() {
    folder_passes_ = true;
    if (!filters_.folder) return root_->path;
    auto covered = real_folder_ ? covered_folder_in_root(*real_folder_, *root_) : std::nullopt;
    folder_passes_ = covered.has_value();
    return covered ? std::move(*covered) : root_->path;
  }

  Step walk_root() {
    const std::string start = start_folder();
    auto listing = list_directory(start, environment_.entry_types);
    if (!listing) {
      // A root that cannot be listed is no empty root: say so, as for a folder below it.
      // A folder filter that names no listable folder is passed over in silence.
      if (start == root_->path) walk_error(start, listing.error());
      return Step::go_on;
    }
    seen_.listed(start, listing->entries);
    // The start folder's own files; should_visit is not applied to them.
    std::vector<std::filesystem::path> folders;
    for (const auto& e : listing->entries) {
      if (e.kind == EntryKind::directory && should_visit_entry(e.name)) folders.emplace_back(join_path(start, e.name));
      if (e.kind != EntryKind::file) continue;
      if (const Step step = index_scan_entry(listing->fd(), start, e.name); step != Step::go_on)
        return step;
    }
    listing->folder.reset();

    sort_walk_folders(folders);
    for (const auto& folder : folders) {
      if (const Step step = walk(folder.native(), folder.filename().native()); step != Step::go_on) return step;
      if (const Step step = settle_match_count(); step != Step::go_on) return step;
      if (summary_.scanned_files >= kScanMatchLimit || checked_ >= kScanCheckLimit) return Step::stop;
    }
    return Step::go_on;
  }

  // Depth first, a directory before its contents, entries in listing order; links are
  // never followed. Failures are reported and the walk goes on.
  Step walk(const std::string& folder, const std::string& name) {
    // A long run of folders without a file must not keep the waiting batch unwritten.
    if (const Step step = write_if_due(); step != Step::go_on) return step;
    if (!should_visit_entry(name)) return Step::go_on;
    auto listing = list_directory(folder, environment_.entry_types);
    if (!listing) {
      walk_error(folder, listing.error());
      return Step::go_on;
    }
    seen_.listed(folder, listing->entries);
    for (const auto& e : listing->entries) {
      if (!should_visit_entry(e.name)) continue;
      switch (e.kind) {
        case EntryKind::unreadable: walk_error(join_path(folder, e.name), e.error); break;
        case EntryKind::link: break;
        case EntryKind::directory:
          // The entries are read already: close this folder before going down, so that
          // the depth of the tree is not bounded by the number of open descriptors.
          listing->folder.reset();
          if (const Step step = walk(join_path(folder, e.name), e.name); step != Step::go_on) return step;
          break;
        case EntryKind::file: {
          // Back from a sub-folder: one reopen spares every later file a full path lookup.
          if (!listing->folder) listing->folder = open_folder(folder);
          const int dir_fd = listing->folder ? listing->fd() : AT_FDCWD;
          if (const Step step = index_scan_entry(dir_fd, folder, e.name); step != Step::go_on)
            return step;
          break;
        }
      }
    }
    return Step::go_on;
  }

  // The root's rows whose files are gone (deleted or moved by hand, or spelled by an older
  // build otherwise than the file's bytes) go. The rows this scan wrote name the files it
  // has just found: when they are all the root has, nothing is looked up. Each gone file is
  // looked up again inside the write transaction, as another copy's action may have put a
  // file at its path meanwhile.
  Step drop_rows_of_gone_files() {
    auto rows = rows_in_root();
    if (!rows) return lose(rows.error());
    if (*rows <= written_in_root_) return Step::go_on;
    auto gone = rows_of_gone_files();
    if (!gone) return lose(gone.error());
    if (gone->empty()) return Step::go_on;

    auto transaction = WriteTransaction::begin(db_);
    if (!transaction) return lose(transaction.error());
    RowFolders folders(nullptr);  // looked up again, whatever the walk listed
    for (const auto& [id, path] : *gone) {
      if (!folders.gone(path)) continue;
      auto remove = db_.prepare_cached("DELETE FROM files WHERE id = ?1 AND path = ?2");
      if (!remove) return lose(remove.error());
      if (auto st = remove->bind(1, id).bind(2, path).run(); !st) return lose(st.error());
    }
    if (auto st = transaction->commit(); !st) return lose(st.error());
    return Step::go_on;
  }

  Result<std::uint64_t> rows_in_root() {
    auto stmt = db_.prepare_cached("SELECT COUNT(*) FROM files WHERE source_root = ?1");
    if (!stmt) return std::move(stmt).take_error();
    auto row = stmt->bind(1, root_->path).step();
    if (!row) return std::move(row).take_error();
    auto count = stmt->column_int(0);
    if (!count) return std::move(count).take_error();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0));
  }

  Result<std::vector<std::pair<std::int64_t, std::string>>> rows_of_gone_files() {
    auto stmt = db_.prepare_cached("SELECT id, path FROM files WHERE source_root = ?1");
    if (!stmt) return std::move(stmt).take_error();
    stmt->bind(1, root_->path);
    std::vector<std::pair<std::int64_t, std::string>> gone;
    RowFolders folders(&seen_);
    const auto read = [](const Statement& row) -> Result<std::pair<std::int64_t, std::string>> {
      RowReader reader(row);
      std::pair<std::int64_t, std::string> id_and_path{reader.integer(0), reader.text(1)};
      return std::move(reader).finish(std::move(id_and_path));
    };
    if (auto st = for_each_row(*stmt, read,
                               [&](std::pair<std::int64_t, std::string>&& row) {
                                 if (folders.gone(row.second)) gone.push_back(std::move(row));
                               });
        !st)
      return std::move(st).take_error();
    return gone;
  }

  void walk_error(const std::string& path, const std::string& message) {
    summary_.errors.push_back("Could not read " + to_valid_utf8(path) + ": " + message);
  }

  Step skip() {
    ++summary_.skipped_files;
    return Step::go_on;
  }

  // The per-file step for the file `name` in `folder`.
  // The file's metadata is read relative to `dir_fd` (the open folder, or AT_FDCWD with the
  // whole path). The path is only put together for a file that passes the name filters.
  Step index_scan_entry(int dir_fd, const std::string& folder, const std::string& name) {
    if (checked_ >= kScanCheckLimit) {
      // The stop message is the last one: what the waiting batch reports comes before it.
      // A root removed meanwhile changes nothing here: the scan ends all the same.
      if (flush() == Step::stop) return Step::stop;
      summary_.errors.push_back("Stopped after checking " + std::to_string(kScanCheckLimit) +
                                " files. Choose a smaller folder or add more search details.");
      return Step::stop;
    }
    if (const Step step = settle_match_count(); step != Step::go_on) return step;
    if (summary_.scanned_files >= kScanMatchLimit) {
      summary_.errors.push_back("Stopped after indexing " + std::to_string(kScanMatchLimit) +
                                " matching files. Choose a smaller folder or search with the current results.");
      return Step::stop;
    }
    if (const Step step = write_if_due(); step != Step::go_on) return step;
    ++checked_;

    if (is_temporary_name(name)) return skip();

    if (!filters_.extensions.empty()) {
      const auto dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0) return skip();
      const std::string_view ext = std::string_view(name).substr(dot + 1);
      if (!is_valid_utf8(ext) || !extension_matches(ext, filters_.extensions)) return skip();
    }

    if (!folder_passes_) return skip();

    std::string path = join_path(folder, name);
    const char* at = dir_fd == AT_FDCWD ? path.c_str() : name.c_str();
    // Under a time filter the metadata is read first and kept for the row.
    std::optional<Result<FileMetadata>> metadata;
    if (filters_.range.has_bound()) {
      metadata = read_file_metadata(dir_fd, at);
      if (!*metadata || !(*metadata)->modified_at) return skip();
      if (!filters_.range.contains(*(*metadata)->modified_at)) return skip();
    }

    if (!tokens_.empty() && !tokens_.all_in(fold_case(path))) return skip();

    if (!metadata) metadata = read_file_metadata(dir_fd, at);
    if (!*metadata) {
      summary_.errors.push_back(to_valid_utf8(path) + ": " + metadata->error());
      return Step::go_on;
    }
    if (batch_.empty()) batch_started_ = environment_.clock();
    batch_.push_back(FoundFile{std::move(path), metadata->value(), summary_.errors.size()});
    return Step::go_on;
  }

  Step write_if_due() {
    if (batch_.empty() || environment_.clock() - batch_started_ < kBatchTime) return Step::go_on;
    return flush();
  }

  // `scanned_files` counts written rows only: before it is compared with the match limit,
  // a waiting batch that could reach the limit is written.
  Step settle_match_count() {
    return summary_.scanned_files + batch_.size() >= kScanMatchLimit ? flush() : Step::go_on;
  }

  // Writes the waiting batch in one transaction, unless its root is no longer a scan root.
  Step flush() {
    if (batch_.empty()) return Step::go_on;
    std::vector<FoundFile> batch = std::move(batch_);
    batch_.clear();
    auto transaction = WriteTransaction::begin(db_);
    if (!transaction) return lose(transaction.error());
    auto listed = root_still_listed();
    if (!listed) return lose(listed.error());
    if (!*listed) return Step::leave_root;
    // Another copy may have moved a file since it was found and re-indexed it already; a
    // move after this look re-indexes only once this batch is committed. Only a copy that
    // wrote to the index since the walk began can have done so.
    const bool look_again = others_wrote_since_start();
    std::uint64_t written = 0;
    std::vector<LateError> failed;
    for (const auto& file : batch) {
      if (look_again && !entry_still_there(file.path)) continue;
      if (auto st = write_file_row(db_, file.path, file.metadata, root_->path); st) {
        ++written;
      } else if (sqlite3_get_autocommit(db_.handle())) {
        // A full disk or an I/O error made SQLite roll the batch back.
        return lose(st.error());
      } else {
        failed.push_back({file.errors_before, to_valid_utf8(file.path) + ": " + st.error()});
      }
    }
    if (auto st = transaction->commit(); !st) return lose(st.error());
    summary_.scanned_files += written;
    written_in_root_ += written;
    place_in_walk_order(std::move(failed));
    return Step::go_on;
  }

  // A message that arose when `at` messages had been appended.
  struct LateError {
    std::size_t at;
    std::string message;
  };

  // Messages keep the order in which their causes were met, though a row's failure is known
  // only when its batch is written; so a stop message, appended last, stays last.
  void place_in_walk_order(std::vector<LateError> late) {
    if (late.empty()) return;
    std::vector<std::string>& errors = summary_.errors;
    std::vector<std::string> merged;
    merged.reserve(errors.size() + late.size());
    std::size_t next = 0;
    for (auto& error : late) {
      while (next < error.at) merged.push_back(std::move(errors[next++]));
      merged.push_back(std::move(error.message));
    }
    while (next < errors.size()) merged.push_back(std::move(errors[next++]));
    errors = std::move(merged);
  }

  // Changes when another connection commits; none when it cannot be read.
  std::optional<std::int64_t> data_version() {
    auto stmt = db_.prepare_cached("PRAGMA data_version");
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    auto version = stmt->column_int(0);
    return version ? std::optional<std::int64_t>(*version) : std::nullopt;
  }

  bool others_wrote_since_start() {
    const auto now = data_version();
    return !now || !data_version_at_start_ || *now != *data_version_at_start_;
  }

  Result<bool> root_still_listed() {
    auto stmt = db_.prepare_cached("SELECT 1 FROM scan_roots WHERE path = ?1");
    if (!stmt) return std::move(stmt).take_error();
    return stmt->bind(1, root_->path).step();
  }

  Step lose(const std::string& error) {
    lost_ = error;
    return Step::stop;
  }

  struct FoundFile {
    std::string path;
    FileMetadata metadata;
    std::size_t errors_before;  // where a failure to write it goes in the messages
  };

  Connection& db_;
  const SearchFilters& filters_;
  const FoldedTokens tokens_;
  const ScanEnvironment& environment_;
  const std::optional<std::string> real_folder_;  // the folder filter's real path, when it has one
  const std::optional<std::int64_t> data_version_at_start_;  // read before the walk lists anything
  bool folder_passes_ = true;               // whether the files of this root's walk pass the folder filter
  const ScanRoot* root_ = nullptr;
  ScanSummary summary_;
  std::uint64_t checked_ = 0;
  std::uint64_t written_in_root_ = 0;  // rows this scan wrote under the root it walks
  WalkSeen seen_;                      // what the walk of that root listed
  std::vector<FoundFile> batch_;
  std::chrono::steady_clock::time_point batch_started_;
  std::optional<std::string> lost_;
};

}  // namespace

int known_folder_rank(const std::filesystem::path& path) {
  static constexpr std::array<std::string_view, 6> kKnown{"downloads", "desktop", "documents",
                                                          "pictures",  "movies",  "music"};
  const std::string name = path.filename().native();
  if (name.empty() || !is_valid_utf8(name)) return 20;
  const std::string lower = to_lower(name);
  for (std::size_t i = 0; i < kKnown.size(); ++i)
    if (lower == kKnown[i]) return static_cast<int>(i);
  return 20;
}

bool compare_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  const int rank_a = known_folder_rank(a);
  const int rank_b = known_folder_rank(b);
  if (rank_a != rank_b) return rank_a < rank_b;
  // std::string compares bytes as unsigned values: byte order, case included.
  return file_name_text(path_to_text(a)) < file_name_text(path_to_text(b));
}

void sort_walk_folders(std::vector<std::filesystem::path>& folders) {
  std::stable_sort(folders.begin(), folders.end(), compare_folders);
}

Result<ScanSummary> scan_for_search(AppState& state, const SearchRequest& request, std::int64_t now,
                                    const ScanEnvironment& environment) {
  auto roots = list_scan_roots(state);
  if (!roots) return std::move(roots).take_error();

  auto locked = state.lock();
  const SearchFilters filters = derive_search_filters(request, now);
  Scan scan(*locked, filters, environment);
  for (const auto& root : *roots)
    if (!scan.scan_root(root)) break;
  // The batches written before stay; the counts would claim the lost one too.
  if (scan.lost()) return fail(*scan.lost());
  return std::move(scan.summary());
}

Result<ScanSummary> scan_for_search(AppState& state, const SearchRequest& request) {
  return scan_for_search(state, request, unix_now());
}

}  // namespace veltrin
