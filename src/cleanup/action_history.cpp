#include "cleanup/action_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "base/clock.h"
#include "cleanup/action_lock.h"
#include "cleanup/db_error.h"
#include "cleanup/execute_suggestion.h"
#include "cleanup/file_presence.h"
#include "cleanup/move_file.h"
#include "cleanup/own_files.h"
#include "base/path_text.h"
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
// The files of later actions, still open, that were moved from or to one of two paths.
constexpr std::string_view kTouchedLaterSql =
    "SELECT f.action_id, a.title, a.created_at, f.original_path, f.new_path FROM organization_action_files f "
    "JOIN organization_actions a ON a.id = f.action_id "
    "WHERE (f.original_path IN (?2, ?3) OR f.new_path IN (?2, ?3)) AND f.action_id > ?1 AND a.reverted_at IS NULL "
    "ORDER BY f.action_id DESC";
// The files of later actions, still open, that were moved on from a path.
constexpr std::string_view kMovedOnLaterSql =
    "SELECT f.action_id, a.title, a.created_at, f.original_path, f.new_path FROM organization_action_files f "
    "JOIN organization_actions a ON a.id = f.action_id "
    "WHERE f.original_path = ?2 AND f.action_id > ?1 AND a.reverted_at IS NULL";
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

struct LaterMove {
  std::int64_t action_id = 0;
  std::string title;
  std::int64_t created_at = 0;
  std::string original_path;
  std::string new_path;
};

Result<LaterMove> later_move_from_row(const Statement& row) {
  RowReader read(row);
  LaterMove move{read.integer(0), read.text(1), read.integer(2), read.text(3), read.text(4)};  // read in order
  return std::move(read).finish(std::move(move));
}

// Read whole before anything else runs: the statements are cached, one use at a time.
template <class Bind>
Result<std::vector<LaterMove>> later_moves(Connection& db, std::string_view sql, Bind bind) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return db_error_text(std::move(stmt));
  bind(*stmt);
  auto rows = collect_rows(*stmt, later_move_from_row);
  if (!rows) return db_error_text(std::move(rows));
  return rows;
}

// Whether the file that an open action moved to `path` is still away from home: it stands
// there, or a still later open action moved it on and keeps it away in turn.
Result<bool> still_away(Connection& db, std::int64_t action_id, const std::string& path) {
  if (regular_file_at(path)) return true;
  auto onward = later_moves(db, kMovedOnLaterSql, [&](Statement& s) { s.bind(1, action_id).bind(2, path); });
  if (!onward) return std::move(onward).take_error();
  for (const LaterMove& move : *onward) {
    auto away = still_away(db, move.action_id, move.new_path);
    if (!away || *away) return away;
  }
  return false;
}

// The latest later action, still open, that keeps a file away from a place this file needs
// (its original path, or the path it is to come back from): that one goes back first. A file
// that is gone from where the later action put it keeps nothing away.
Result<std::optional<std::string>> held_back_by(Connection& db, std::int64_t action_id,
                                                const OrganizationActionFile& file) {
  auto later = later_moves(db, kTouchedLaterSql, [&](Statement& s) {
    s.bind(1, action_id).bind(2, file.new_path).bind(3, file.original_path);
  });
  if (!later) return std::move(later).take_error();
  for (const LaterMove& move : *later) {
    auto away = still_away(db, move.action_id, move.new_path);
    if (!away) return std::move(away).take_error();
    if (!*away) continue;
    // the place of this file's that the later action holds: the one it moved a file to, else
    // the one it moved a file from
    const bool holds_new = move.new_path != file.original_path &&
                           (move.new_path == file.new_path || move.original_path == file.new_path);
    return std::optional<std::string>("Cannot revert yet: first revert the later action \"" + move.title + "\" of " +
                                      local_date_time(move.created_at) +
                                      ", which moved a file from or to this file's place: " +
                                      (holds_new ? file.new_path : file.original_path));
  }
  return std::optional<std::string>();
}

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

// Brings one file back to its original path. Only a database failure is an error.
Result<FileOutcome> bring_back(Connection& db, std::int64_t action_id, bool later_open, const OrganizationActionFile& file,
                               const OwnFiles* own, UnfinishedCopies& leftovers) {
  // The log knows files by path alone. While a later action keeps a file at one of these
  // paths or away from one, what stands there may be another file: the later action goes
  // back first.
  if (later_open) {
    auto later = held_back_by(db, action_id, file);
    if (!later) return std::move(later).take_error();
    if (*later) return FileOutcome::stays(std::move(**later));
  }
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

// The file is home: its row is written as the index spells the original path, and the rows
// the action left go, wherever the index spelled the new path (`away`).
Status reindex_restored(Connection& db, IndexSpelling& spelling, const OrganizationActionFile& file,
                        const std::vector<std::string>& away) {
  auto root = source_root_for(db, file.original_path);
  if (!root) return std::move(root).take_error();
  return reindex_moved_file(db, spelling.row_for(file.original_path, *root), away);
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
    auto back = bring_back(db, id, *any_later_open, *it, own ? &*own : nullptr, leftovers);
    if (!back) return std::move(back).take_error();
    if (back->kind == FileOutcome::Kind::kStays) {
      if (!first_blocked) first_blocked = fail(std::move(back->why));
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
