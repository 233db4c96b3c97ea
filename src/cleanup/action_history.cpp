#include "cleanup/action_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "cleanup/action_lock.h"
#include "cleanup/db_error.h"
#include "cleanup/execute_suggestion.h"
#include "cleanup/file_presence.h"
#include "cleanup/move_file.h"
#include "cleanup/own_files.h"
#include "base/path_text.h"
#include "base/real_path.h"
#include "cleanup/reindex.h"
#include "store/run_statement.h"
#include "store/rows.h"

namespace veltrin {
namespace {

constexpr std::string_view kLatestActionsSql =
    "\n            SELECT id, action_type, title, remark, created_at, reverted_at\n            FROM "
    "organization_actions\n            ORDER BY created_at DESC\n            LIMIT 30\n            ";
constexpr std::string_view kActionFilesSql =
    "\n            SELECT original_path, new_path\n            FROM organization_action_files\n            WHERE "
    "action_id = ?1\n            ORDER BY id ASC\n            ";
constexpr std::string_view kRevertCheckSql = "SELECT reverted_at FROM organization_actions WHERE id = ?1";
constexpr std::string_view kScanRootsSql = "SELECT path FROM scan_roots";
constexpr std::string_view kAnyLaterOpenSql =
    "SELECT 1 FROM organization_actions WHERE id > ?1 AND reverted_at IS NULL LIMIT 1";
// The files of later actions, still open, the latest action first.
constexpr std::string_view kLaterMovesSql =
    "SELECT f.action_id, a.title, a.created_at, f.original_path, f.new_path FROM organization_action_files f "
    "JOIN organization_actions a ON a.id = f.action_id "
    "WHERE f.action_id > ?1 AND a.reverted_at IS NULL "
    "ORDER BY f.action_id DESC";
constexpr std::string_view kMarkRevertedSql = "UPDATE organization_actions SET reverted_at = ?1 WHERE id = ?2";

Result<OrganizationAction> organization_action_from_row(const Statement& row) {
  RowReader read(row);
  OrganizationAction a;
  a.id = read.integer(0);
  a.action_type = read.text(1);
  a.title = read.text(2);
  a.remark = read.optional_text(3);
  a.created_at = read.integer(4);
  a.reverted_at = read.optional_integer(5);
  return std::move(read).finish(std::move(a));
}

Result<OrganizationActionFile> action_file_from_row(const Statement& row) {
  RowReader read(row);
  OrganizationActionFile file;
  file.original_path = read.text(0);
  file.new_path = read.text(1);
  return std::move(read).finish(std::move(file));
}

// The first scan root, in the order the rows come, that holds the path by whole components;
// the empty text when none does.
Result<std::string> source_root_for(Connection& db, const std::string& path) {
  auto stmt = db.prepare(kScanRootsSql);
  if (!stmt) return db_error_text(std::move(stmt));
  auto roots = collect_rows(*stmt, first_text_column);
  if (!roots) return db_error_text(std::move(roots));
  for (const std::string& root : *roots)
    if (path_starts_with_components(path, root)) return root;
  return std::string();
}

// The data folder is the one that holds the database; an in-memory one has none.
std::optional<OwnFiles> own_files_of(Connection& db) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  if (!file || !*file) return std::nullopt;
  const auto folder = parent_folder(file);
  if (!folder) return std::nullopt;
  return OwnFiles(*folder, kStashFolderName);
}

// A local date and time as the change log shows an action's.
std::string local_date_time(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local {};
  if (!::localtime_r(&t, &local)) return std::to_string(seconds);
  char month[32] = "", rest[32] = "";
  std::strftime(month, sizeof month, "%b", &local);
  std::strftime(rest, sizeof rest, "%Y, %H:%M", &local);
  return std::string(month) + " " + std::to_string(local.tm_mday) + ", " + rest;
}

// One spelling for every path that names one place, whichever way an action logged it
// (through a link or as the index spelled it, as older builds did, or by its real path):
// the real path of its folder, or of the longest start of it that still exists,
// and its name. Each folder is looked up once.
class Places {
 public:
  std::string of(const std::string& path) {
    const auto parent = parent_folder(path);
    const auto name = last_component(path);
    if (!parent || !name) return path;
    auto known = folders_.find(*parent);
    if (known == folders_.end()) known = folders_.emplace(*parent, real_path_of_existing_start(*parent)).first;
    return join_path(known->second, *name);
  }

 private:
  std::unordered_map<std::string, std::string> folders_;
};

struct LaterMove {
  std::int64_t action_id = 0;
  std::string title;
  std::int64_t created_at = 0;
  std::string original_path;
  std::string new_path;
  std::string from;  // the places of both paths
  std::string to;
};

// The files that later actions, still open, moved: read once for a revert, as the log's texts
// alone cannot tell which of them name one place.
class LaterMoves {
 public:
  static Result<LaterMoves> load(Connection& db, std::int64_t action_id) {
    auto stmt = db.prepare(kLaterMovesSql);
    if (!stmt) return db_error_text(std::move(stmt));
    stmt->bind(1, action_id);
    LaterMoves later;
    auto rows = collect_rows(*stmt, [&](const Statement& row) -> Result<LaterMove> {
      RowReader read(row);
      LaterMove move{read.integer(0), read.text(1), read.integer(2), read.text(3), read.text(4), {}, {}};  // in order
      return std::move(read).finish(std::move(move));
    });
    if (!rows) return db_error_text(std::move(rows));
    later.moves_ = std::move(*rows);
    for (std::size_t i = 0; i < later.moves_.size(); ++i) {
      LaterMove& move = later.moves_[i];
      move.from = later.places_.of(move.original_path);
      move.to = later.places_.of(move.new_path);
      later.at_place_[move.from].push_back(i);
      if (move.to != move.from) later.at_place_[move.to].push_back(i);
    }
    return later;
  }

  // The latest later action, still open, that keeps a file away from a place this file needs
  // (its original path, or the path it is to come back from): that one goes back first. A
  // file that is gone from where the later action put it keeps nothing away.
  std::optional<std::string> held_back_by(const OrganizationActionFile& file) {
    const std::string there = places_.of(file.new_path), home = places_.of(file.original_path);
    std::vector<std::size_t> touching = moves_at(there);
    if (home != there) {
      const std::vector<std::size_t>& at_home = moves_at(home);
      touching.insert(touching.end(), at_home.begin(), at_home.end());
      std::sort(touching.begin(), touching.end());  // the latest action first, as read
    }
    for (const std::size_t i : touching) {
      const LaterMove& move = moves_[i];
      if (!still_away(move)) continue;
      // the place of this file's that the later action holds: the one it moved a file to,
      // else the one it moved a file from
      const bool holds_new = move.to != home && (move.to == there || move.from == there);
      return "Cannot revert yet: first revert the later action \"" + move.title + "\" of " +
             local_date_time(move.created_at) + ", which moved a file from or to this file's place: " +
             (holds_new ? file.new_path : file.original_path);
    }
    return std::nullopt;
  }

 private:
  // Whether the file that an open action moved is still away from home: it stands where the
  // action put it, or a still later open action moved it on and keeps it away in turn.
  bool still_away(const LaterMove& moved) const {
    if (regular_file_at(moved.new_path)) return true;
    for (const std::size_t i : moves_at(moved.to)) {
      const LaterMove& onward = moves_[i];
      if (onward.action_id > moved.action_id && onward.from == moved.to && still_away(onward)) return true;
    }
    return false;
  }

  // The moves from or to a place, by their position in `moves_`.
  const std::vector<std::size_t>& moves_at(const std::string& place) const {
    static const std::vector<std::size_t> kNone;
    const auto found = at_place_.find(place);
    return found == at_place_.end() ? kNone : found->second;
  }

  std::vector<LaterMove> moves_;  // the latest action first
  std::unordered_map<std::string, std::vector<std::size_t>> at_place_;
  Places places_;
};

Result<bool> later_action_open(Connection& db, std::int64_t action_id) {
  auto stmt = db.prepare(kAnyLaterOpenSql);
  if (!stmt) return db_error_text(std::move(stmt));
  stmt->bind(1, action_id);
  auto row = stmt->step();
  if (!row) return db_error_text(std::move(row));
  return *row;
}

// What a revert made of one file: it is home (brought back, or back already), or it stays
// where it is for the reason given.
struct FileOutcome {
  enum class Kind { kHome, kStays };
  Kind kind;
  std::string why;  // for kStays

  static FileOutcome home() { return {Kind::kHome, {}}; }
  static FileOutcome stays(std::string why) { return {Kind::kStays, std::move(why)}; }
};

// The folder that the action put a file in, opened once: whatever a revert removes or moves
// there it reaches through this descriptor. A move's target folder is reached as its path
// leads, through links too, as the move itself went there. A folder of the stash is the
// program's own and reached only as itself: a link in its place is refused. None when the
// folder is gone; an error is the text the file stays for.
Result<std::optional<FileDescriptor>> open_new_folder(const std::string& folder, const OwnFiles* own) {
  const auto above = parent_folder(folder);
  const auto name = last_component(folder);
  if (own && above && name) {
    const FileDescriptor up(::open(above->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (up && own->is_stash(up.get())) {
      FileDescriptor in_stash(::openat(up.get(), name->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat st {};
      if (!in_stash || ::fstat(in_stash.get(), &st) != 0) return std::optional<FileDescriptor>();
      if (S_ISLNK(st.st_mode))
        return fail("A link has taken the place of this folder of the stash, so nothing was moved through it: " +
                    folder);
      if (!S_ISDIR(st.st_mode)) return std::optional<FileDescriptor>();
      return std::optional<FileDescriptor>(readable_where_allowed(std::move(in_stash)));
    }
  }
  auto opened = open_folder_for_move(folder);
  if (opened) return std::optional<FileDescriptor>(std::move(*opened));
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return std::optional<FileDescriptor>();
  return std::move(opened).take_error();
}

// Whether two open folders are one.
bool same_folder(int a, int b) {
  struct stat sa {}, sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether the open folder is a sub-folder of the stash.
bool in_stash(int folder, const OwnFiles* own) {
  if (!own) return false;
  const FileDescriptor up(::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return up && own->is_stash(up.get());
}

// Brings one file back to its original path, or tells why it stays where it is.
FileOutcome bring_back(LaterMoves* later, const OrganizationActionFile& file, const OwnFiles* own,
                       UnfinishedCopies& leftovers) {
  // The log knows files by path alone. While a later action keeps a file at one of these
  // places or away from one, what stands there may be another file: the later action goes
  // back first.
  if (later)
    if (auto held = later->held_back_by(file)) return FileOutcome::stays(std::move(*held));
  const auto new_name = last_component(file.new_path), home_name = last_component(file.original_path);
  if (!new_name || !home_name) return FileOutcome::stays("Cannot revert because this file is missing: " + file.new_path);
  auto new_folder = open_new_folder(parent_folder(file.new_path).value_or("."), own);
  if (!new_folder) return FileOutcome::stays(new_folder.error());
  struct stat at_new {};
  const bool anything_new =
      *new_folder && ::fstatat((*new_folder)->get(), new_name->c_str(), &at_new, AT_SYMLINK_NOFOLLOW) == 0;
  // Its move never happened (a kill before it, or a failure that left the row), or an
  // earlier revert brought it back.
  if (!anything_new && regular_file_at(file.original_path)) {
    // what a copy killed on its way there left
    if (*new_folder) leftovers.remove((*new_folder)->get(), *new_name);
    return FileOutcome::home();
  }
  if (!anything_new || !S_ISREG(at_new.st_mode))
    return FileOutcome::stays("Cannot revert because this file is missing: " + file.new_path);
  const int from = (*new_folder)->get();
  if (anything_at_no_follow(file.original_path)) {
    // It is back only when it stands in the folder the logged path named, not in one that a
    // link in that folder's place leads to.
    auto home = open_folder_for_move_as_named(parent_folder(file.original_path).value_or("."));
    if (!home) return FileOutcome::stays(home.error());
    // The new path led to the very entry at the original path (a link put in the place of the
    // folder it was moved to): the file is home, and nothing is removed.
    if (*new_name == *home_name && same_folder(from, home->get())) return FileOutcome::home();
    // A move between file systems killed after the copy got its name and before the source
    // was deleted leaves the same file at both places: the copy goes.
    if (!same_file_contents(home->get(), *home_name, from, *new_name))
      return FileOutcome::stays("Cannot revert because the original path already exists: " + file.original_path);
    // The copy is removed only where the new path leads without a link (at the far end of one
    // it may be a copy the user keeps there), or from a folder of the stash, which is the
    // program's own however the data folder is reached.
    if (!in_stash(from, own)) {
      const std::string new_folder_path = parent_folder(file.new_path).value_or(".");
      auto as_named = open_folder_for_move_as_named(new_folder_path);
      if (!as_named) return FileOutcome::stays(as_named.error());
      if (!same_folder(from, as_named->get())) return FileOutcome::stays(folder_through_link(new_folder_path).text);
    }
    struct stat now {};
    if (::fstatat(from, new_name->c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != at_new.st_dev ||
        now.st_ino != at_new.st_ino || ::unlinkat(from, new_name->c_str(), 0) != 0)
      return FileOutcome::stays("Cannot revert because this file is missing: " + file.new_path);
    return FileOutcome::home();
  }
  // The original path was logged as the real path it had: it is reached only as named then.
  const MoveGuard guard{.own = own, .follow_links_to_destination = false, .leftovers = &leftovers};
  if (auto st = move_file_from(from, file.new_path, file.original_path, guard); !st)
    return FileOutcome::stays(st.error());
  return FileOutcome::home();
}

// The file is home: its row is written as the index spells the original path, where a root
// reaches it (a row of no root would outlive every root's removal), and the rows the action
// left go, wherever the index spelled the new path (`away`).
Status reindex_restored(Connection& db, IndexSpelling& spelling, const OrganizationActionFile& file,
                        const std::vector<std::string>& away) {
  auto root = source_root_for(db, file.original_path);
  if (!root) return std::move(root).take_error();
  const IndexRow row = spelling.row_for(file.original_path, *root);
  if (row.source_root.empty()) return delete_rows(db, away);
  return reindex_moved_file(db, file.original_path, row, away);
}

}  // namespace

Result<std::vector<OrganizationActionFile>> load_action_files(Connection& db, std::int64_t action_id) {
  auto stmt = db.prepare(kActionFilesSql);
  if (!stmt) return db_error_text(std::move(stmt));
  stmt->bind(1, action_id);
  auto files = collect_rows(*stmt, action_file_from_row);
  if (!files) return db_error_text(std::move(files));
  return files;
}

Result<std::vector<OrganizationAction>> load_organization_actions(Connection& db) {
  auto stmt = db.prepare(kLatestActionsSql);
  if (!stmt) return db_error_text(std::move(stmt));
  auto actions = collect_rows(*stmt, organization_action_from_row);
  if (!actions) return db_error_text(std::move(actions));
  for (OrganizationAction& action : *actions) {
    auto files = load_action_files(db, action.id);
    if (!files) return std::move(files).take_error();
    action.files = std::move(*files);
  }
  return actions;
}

Result<std::vector<OrganizationAction>> list_organization_actions(AppState& state) {
  auto locked = state.lock();
  return load_organization_actions(*locked);
}

Result<std::vector<OrganizationAction>> revert_organization_action(AppState& state, std::int64_t id) {
  auto locked = state.lock();
  Connection& db = *locked;
  // An action that another running copy is still carrying out is reverted once it is done.
  auto log_lock = lock_organization_actions(db);
  if (!log_lock) return std::move(log_lock).take_error();
  {
    auto check = db.prepare(kRevertCheckSql);
    if (!check) return db_error_text(std::move(check));
    check->bind(1, id);
    auto row = check->step();
    if (!row) return db_error_text(std::move(row));
    // an id that names no action is reverted like one that is open: there is nothing to move
    if (*row) {
      auto reverted = check->column_optional_int(0);
      if (!reverted) return db_error_text(std::move(reverted));
      if (*reverted) return fail("This action has already been reverted.");
    }
  }
  auto files = load_action_files(db, id);
  if (!files) return std::move(files).take_error();
  // Reverting the latest open action, the usual case, needs no look at the other files' paths.
  auto any_later_open = later_action_open(db, id);
  if (!any_later_open) return std::move(any_later_open).take_error();
  std::optional<LaterMoves> later;
  if (*any_later_open) {
    auto loaded = LaterMoves::load(db, id);
    if (!loaded) return std::move(loaded).take_error();
    later = std::move(*loaded);
  }
  // A file that cannot come back does not hold back the others; the action stays open until
  // every file is back, and a later revert finishes it.
  std::optional<Error> first_blocked;
  const std::optional<OwnFiles> own = own_files_of(db);
  UnfinishedCopies leftovers;
  auto spelling = IndexSpelling::of_roots(db);
  if (!spelling) return std::move(spelling).take_error();
  for (auto it = files->rbegin(); it != files->rend(); ++it) {
    // read while the file is still away, through the folder it was moved to
    const std::vector<std::string> away = spelling->rows_for(it->new_path);
    FileOutcome back = bring_back(later ? &*later : nullptr, *it, own ? &*own : nullptr, leftovers);
    if (back.kind == FileOutcome::Kind::kStays) {
      if (!first_blocked) first_blocked = fail(std::move(back.why));
      continue;
    }
    if (auto st = reindex_restored(db, *spelling, *it, away); !st) return std::move(st).take_error();
  }
  if (first_blocked) return std::move(*first_blocked);
  if (auto st = run_statement(db, kMarkRevertedSql, [&](Statement& s) { s.bind(1, unix_now()).bind(2, id); }); !st)
    return std::move(st).take_error();
  return load_organization_actions(db);
}

}  // namespace veltrin
