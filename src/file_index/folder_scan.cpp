#include "file_index/folder_scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/text.h"
#include "file_index/dir_listing.h"
#include "file_index/file_store.h"
#include "file_index/path_text.h"
#include "file_index/scan_roots.h"
#include "file_index/search_filters.h"

namespace veltrin {
namespace {

constexpr std::array<std::string_view, 5> kTempNameEndings{".tmp", ".temp", ".crdownload", ".part", ".download"};

bool is_temporary_name(const std::string& name) {
  const std::string lower = is_valid_utf8(name) ? to_lower(name) : std::string();
  if (lower.starts_with("~$")) return true;
  for (const auto ending : kTempNameEndings)
    if (lower.ends_with(ending)) return true;
  return false;
}

// Metadata with links followed; a text holding a NUL names no file.
bool readable(const std::string& path) {
  struct stat st {};
  return path.find('\0') == std::string::npos && stat(path.c_str(), &st) == 0;
}

enum class Step { go_on, stop };

class Scan {
 public:
  Scan(Connection& db, const SearchFilters& filters) : db_(db), filters_(filters) {}

  ScanSummary& summary() { return summary_; }

  // false: a limit ended the scan.
  bool scan_root(const ScanRoot& root) {
    if (!readable(root.path)) {
      summary_.errors.push_back("Folder no longer exists: " + root.path);
      return true;
    }
    std::string start = root.path;
    if (filters_.folder && path_starts_with(*filters_.folder, root.path) && readable(*filters_.folder))
      start = *filters_.folder;

    // The start folder's own files; should_visit is not applied to them.
    if (auto listing = list_directory(start)) {
      const std::string folder_text = to_valid_utf8(start);
      for (const auto& e : listing->entries) {
        if (e.kind != EntryKind::file) continue;
        if (index_scan_entry(listing->fd(), join_path(start, e.name), e.name, e.name, folder_text, root.path) ==
            Step::stop)
          return false;
      }
    }

    std::vector<std::filesystem::path> folders;
    if (auto listing = list_directory(start)) {
      for (const auto& e : listing->entries)
        if (e.kind == EntryKind::directory && should_visit(to_valid_utf8(e.name)))
          folders.emplace_back(join_path(start, e.name));
    }
    sort_walk_folders(folders);
    for (const auto& folder : folders) {
      if (walk(folder.native(), folder.filename().native(), root.path) == Step::stop) return false;
      if (summary_.scanned_files >= kScanMatchLimit || checked_ >= kScanCheckLimit) return false;
    }
    return true;
  }

 private:
  // Depth first, a directory before its contents, entries in listing order; links are
  // never followed. Failures are reported and the walk goes on.
  Step walk(const std::string& folder, const std::string& name, const std::string& root) {
    if (!should_visit(to_valid_utf8(name))) return Step::go_on;
    auto listing = list_directory(folder);
    if (!listing) {
      walk_error(folder, listing.error());
      return Step::go_on;
    }
    const std::string folder_text = to_valid_utf8(folder);
    for (const auto& e : listing->entries) {
      if (!should_visit(to_valid_utf8(e.name))) continue;
      std::string path = join_path(folder, e.name);
      switch (e.kind) {
        case EntryKind::unreadable: walk_error(path, e.error); break;
        case EntryKind::link: break;
        case EntryKind::directory:
          // The entries are read already: close this folder before going down, so that
          // the depth of the tree is not bounded by the number of open descriptors.
          listing->handle.reset();
          if (walk(path, e.name, root) == Step::stop) return Step::stop;
          break;
        case EntryKind::file: {
          // Back from a sub-folder: one reopen spares every later file a full path lookup.
          if (!listing->handle) listing->handle.reset(opendir(folder.c_str()));
          const int dir_fd = listing->handle ? listing->fd() : AT_FDCWD;
          const std::string& at = listing->handle ? e.name : path;
          if (index_scan_entry(dir_fd, path, at, e.name, folder_text, root) == Step::stop) return Step::stop;
          break;
        }
      }
    }
    return Step::go_on;
  }

  void walk_error(const std::string& path, const std::string& message) {
    summary_.errors.push_back("Could not read " + to_valid_utf8(path) + ": " + message);
  }

  void skip() { ++summary_.skipped_files; }

  // The per-file step; `folder_text` is the listed folder that holds the file. The file's
  // metadata is read as `at` relative to `dir_fd` (the open folder, or AT_FDCWD with the path).
  Step index_scan_entry(int dir_fd, const std::string& path, const std::string& at, const std::string& name,
                        const std::string& folder_text, const std::string& root) {
    if (checked_ >= kScanCheckLimit) {
      summary_.errors.push_back("Stopped after checking " + std::to_string(kScanCheckLimit) +
                                " files. Choose a smaller folder or add more search details.");
      return Step::stop;
    }
    if (summary_.scanned_files >= kScanMatchLimit) {
      summary_.errors.push_back("Stopped after indexing " + std::to_string(kScanMatchLimit) +
                                " matching files. Choose a smaller folder or search with the current results.");
      return Step::stop;
    }
    ++checked_;

    if (is_temporary_name(name)) return skip(), Step::go_on;

    if (!filters_.extensions.empty()) {
      const auto dot = name.rfind('.');
      if (dot == std::string::npos || dot == 0) return skip(), Step::go_on;
      const std::string_view ext = std::string_view(name).substr(dot + 1);
      if (!is_valid_utf8(ext) || !extension_matches(ext, filters_.extensions)) return skip(), Step::go_on;
    }

    if (filters_.folder && !path_starts_with(folder_text, *filters_.folder)) return skip(), Step::go_on;

    if (filters_.range.has_bound()) {
      struct stat st {};
      if (fstatat(dir_fd, at.c_str(), &st, 0) != 0 || st.st_mtim.tv_sec < 0) return skip(), Step::go_on;
      if (!filters_.range.contains(st.st_mtim.tv_sec)) return skip(), Step::go_on;
    }

    if (!filters_.tokens.empty()) {
      const std::string lower = to_lower(to_valid_utf8(path));
      for (const auto& token : filters_.tokens)
        if (lower.find(token) == std::string::npos) return skip(), Step::go_on;
    }

    if (auto st = upsert_file_at(db_, dir_fd, at.c_str(), path, root); st) {
      ++summary_.scanned_files;
    } else {
      // A full disk or an I/O error makes SQLite roll the whole transaction back: the
      // files counted so far are gone, so the scan must fail rather than report them.
      if (in_transaction_ && sqlite3_get_autocommit(db_.handle())) {
        lost_ = st.error();
        return Step::stop;
      }
      summary_.errors.push_back(to_valid_utf8(path) + ": " + st.error());
    }
    return Step::go_on;
  }

 public:
  void set_in_transaction(bool on) { in_transaction_ = on; }
  // The error that rolled the scan's transaction back, if one did.
  const std::optional<std::string>& lost() const { return lost_; }

 private:

  Connection& db_;
  const SearchFilters& filters_;
  ScanSummary summary_;
  std::uint64_t checked_ = 0;
  bool in_transaction_ = false;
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

Result<ScanSummary> scan_for_search(AppState& state, const SearchRequest& request, std::int64_t now) {
  auto roots = list_scan_roots(state);
  if (!roots) return std::move(roots).take_error();

  std::lock_guard lock(state.mutex);
  const SearchFilters filters = derive_search_filters(request, now);
  Scan scan(state.connection, filters);

  // One transaction for all upserts: autocommitted, each upsert waits for its own
  // journal sync (hundreds per second); batched, a full scan takes well under a second.
  // The rows are the same either way, and a stopped scan still commits what it indexed.
  const bool in_transaction = static_cast<bool>(state.connection.execute_batch("BEGIN"));
  scan.set_in_transaction(in_transaction);
  for (const auto& root : *roots)
    if (!scan.scan_root(root)) break;
  if (scan.lost()) return fail(*scan.lost());
  if (in_transaction) {
    if (auto st = state.connection.execute_batch("COMMIT"); !st) {
      // Nothing counted as indexed was kept: say so instead of answering the counts.
      (void)state.connection.execute_batch("ROLLBACK");
      return std::move(st).take_error();
    }
  }
  return std::move(scan.summary());
}

Result<ScanSummary> scan_for_search(AppState& state, const SearchRequest& request) {
  return scan_for_search(state, request, unix_now());
}

}  // namespace veltrin
