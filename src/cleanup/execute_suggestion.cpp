#include "cleanup/execute_suggestion.h"

#include <limits.h>
#include <sys/stat.h>

#include <optional>

#include "base/clock.h"
#include "base/private_files.h"
#include "base/text.h"
#include "cleanup/action_kind.h"
#include "cleanup/action_lock.h"
#include "cleanup/db_error.h"
#include "cleanup/file_presence.h"
#include "cleanup/home_target.h"
#include "cleanup/move_file.h"
#include "cleanup/own_files.h"
#include "base/path_text.h"
#include "cleanup/reindex.h"
#include "cleanup/sanitize_file_name.h"
#include "cleanup/unique_destination.h"
#include "store/run_statement.h"


namespace veltrin {
namespace {

constexpr std::string_view kInsertActionSql =
    "\n        INSERT INTO organization_actions (action_type, title, remark, created_at)\n        VALUES (?1, ?2, "
    "?3, ?4)\n        ";
constexpr std::string_view kInsertFileSql =
    "\n            INSERT INTO organization_action_files (action_id, original_path, new_path)\n            VALUES "
    "(?1, ?2, ?3)\n            ";
constexpr std::string_view kDeleteActionSql = "DELETE FROM organization_actions WHERE id = ?1";
constexpr std::string_view kDeleteFileSql = "DELETE FROM organization_action_files WHERE id = ?1";

// The destination folder is made first; the name in it is the first one that is free.
Result<std::string> destination_in(const std::string& folder, const std::string& file_name) {
  if (auto st = create_folders(folder); !st) return std::move(st).take_error();
  return unique_destination(join_path(folder, file_name));
}

// Where a file is to go, before a free name is found there.
struct Place {
  std::string folder;
  std::string name;
};

Result<Place> stash_place(const CleanupSuggestion& suggestion, const std::string& file_name,
                          const DataFolderSource& data_folder) {
  auto base = data_folder();
  if (!base) return fail("Could not resolve Veltrin data folder: " + base.error());
  // one sub-folder per second in which the action moves files; a long title is cut so that
  // the name stays within the file system's limit
  const std::string seconds = std::to_string(unix_now()) + "-";
  const std::string title = sanitize_file_name(suggestion.title);
  const std::string folder = join_path(join_path(base->native(), kStashFolderName),
                                       seconds + std::string(cut_at_char_boundary(title, NAME_MAX - seconds.size())));
  // only the owner may look into the stash; the files in it keep their own modes
  if (auto st = make_private_folder(folder); !st) return std::move(st).take_error();
  return Place{folder, file_name};
}

Result<Place> rename_place(const CleanupSuggestion& suggestion, const FileRecord& file) {
  const auto parent = parent_folder(file.path);
  if (!parent) return fail("Could not find the parent folder.");
  const std::string name = sanitize_file_name(suggestion.suggested_name.value_or(""));
  // "." and ".." would address a folder, not name a file
  if (name.empty() || name == "." || name == "..")
    return fail("This rename suggestion does not include a new name.");
  return Place{*parent, name};
}

// The folder a move puts the file in, with "." and ".." taken out: the logged and indexed
// path is the one the file really has.
Result<std::string> move_target_folder(const CleanupSuggestion& suggestion, const FileRecord& file) {
  const std::string target(trim_white_space(suggestion.suggested_folder.value_or("")));
  if (target.empty()) return fail("This move suggestion does not include a target folder.");
  if (target.starts_with('~')) return home_target_folder(target);
  if (is_absolute_path_text(target)) return normalize_path_text(target);
  std::string base = parent_folder(file.path).value_or(std::string(trim_white_space(file.source_root)));
  if (base.empty()) return fail("Could not find a base folder for this move.");
  return normalize_path_text(join_path(base, target));
}

Result<Place> place_for(const std::string& action, const CleanupSuggestion& suggestion, const FileRecord& file,
                        const std::string& file_name, const DataFolderSource& data_folder) {
  if (action == "stash") return stash_place(suggestion, file_name, data_folder);
  if (action == "rename") return rename_place(suggestion, file);
  auto folder = move_target_folder(suggestion, file);
  if (!folder) return std::move(folder).take_error();
  return Place{std::move(*folder), file_name};
}

// Two texts that name one existing folder.
bool same_folder(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return is_usable_path_text(a) && is_usable_path_text(b) && ::stat(a.c_str(), &sa) == 0 &&
         ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The file's own path: its name in the folder that holds it, however the folder is spelled
// (a link to it, "." in a relative path). Moving there would only give it a numbered name.
bool is_own_place(const std::string& path, const Place& place) {
  if (last_component(path) != place.name) return false;
  return same_folder(parent_folder(path).value_or("."), place.folder);
}

// The program's own files, when there is a data folder to compare with; without one there is
// nothing of the program's to protect, and a stash fails on its own.
std::optional<OwnFiles> own_files_of(const DataFolderSource& data_folder) {
  auto base = data_folder();
  if (!base) return std::nullopt;
  return OwnFiles(*base, kStashFolderName);
}

// Refuses, before anything is written, a suggestion that would move one of the program's own
// files or put a file among them by the paths it names. Each move checks the folders again
// as it opens them.
Status refuse_own_files(const CleanupSuggestion& suggestion, const std::string& action, const OwnFiles& own) {
  for (const FileRecord& file : suggestion.files) {
    if (!regular_file_at(file.path)) continue;
    if (own.hold(file.path)) return own_file_refused(file.path);
    if (action != "move") continue;  // a rename stays in the file's folder, a stash in the stash
    if (auto folder = move_target_folder(suggestion, file); folder && own.hold(*folder))
      return own_folder_refused(*folder);
  }
  return {};
}

}  // namespace

Result<OrganizationAction> execute_cleanup_suggestion(AppState& state, const CleanupSuggestion& suggestion,
                                                      const std::optional<std::string>& remark,
                                                      const DataFolderSource& data_folder) {
  if (suggestion.files.empty()) return fail("This suggestion does not include any files.");
  OrganizationAction action;
  action.action_type = normalize_action(suggestion.action);
  action.title = suggestion.title;
  action.remark = remark;
  action.created_at = unix_now();

  auto locked = state.lock();
  Connection& db = *locked;
  const std::optional<OwnFiles> own = own_files_of(data_folder);
  if (own)
    if (auto st = refuse_own_files(suggestion, action.action_type, *own); !st) return std::move(st).take_error();
  auto log_lock = lock_organization_actions(db);
  if (!log_lock) return std::move(log_lock).take_error();
  if (auto st = run_statement(db, kInsertActionSql,
                              [&](Statement& s) {
                                s.bind(1, action.action_type).bind(2, action.title).bind(4, action.created_at);
                                remark ? s.bind(3, *remark) : s.bind_null(3);
                              });
      !st)
    return std::move(st).take_error();
  action.id = sqlite3_last_insert_rowid(db.handle());

  bool any_in_place = false;
  UnfinishedCopies leftovers;
  auto spelling = IndexSpelling::of_roots(db);
  if (!spelling) return std::move(spelling).take_error();
  for (const FileRecord& file : suggestion.files) {
    // gone, or something else in its place: nothing to move
    if (!regular_file_at(file.path)) continue;
    const auto file_name = last_component(file.path);
    if (!file_name) return fail("Could not read the file name.");
    auto place = place_for(action.action_type, suggestion, file, *file_name, data_folder);
    if (!place) return std::move(place).take_error();
    // already where it is to go: it stays, unlogged
    if (is_own_place(file.path, *place)) {
      any_in_place = true;
      continue;
    }
    auto destination = destination_in(place->folder, place->name);
    if (!destination) return std::move(destination).take_error();
    // The log knows where the file came from by its real place, however the page spelled it
    // (through a root kept under a link, or a link the user went through), so that a later
    // action on the same file names the same place and the way home passes no link.
    std::string original = spelling->real_place(file.path);
    // Written ahead: the row is committed before the file moves, so that neither a kill nor
    // a database that fails afterwards leaves a moved file the log does not know. A revert
    // passes over a file that never moved.
    if (auto st = run_statement(db, kInsertFileSql,
                                [&](Statement& s) { s.bind(1, action.id).bind(2, original).bind(3, *destination); });
        !st)
      return std::move(st).take_error();
    const std::int64_t row = sqlite3_last_insert_rowid(db.handle());
    if (auto st = move_file(file.path, *destination, MoveGuard{.own = own ? &*own : nullptr, .leftovers = &leftovers});
        !st) {
      // the move's text is the answer; a row left by a failing delete names a file that
      // is still at its original path, which a revert passes over
      (void)run_statement(db, kDeleteFileSql, [&](Statement& s) { s.bind(1, row); });
      return std::move(st).take_error();
    }
    // The log keeps the destination as it was built; the index spells it as a scan would.
    std::vector<std::string> gone{file.path};
    if (original != file.path) gone.push_back(original);
    if (auto st = reindex_moved_file(db, *destination, spelling->row_for(*destination, file.source_root), gone); !st)
      return std::move(st).take_error();
    action.files.push_back({std::move(original), *destination});
  }

  if (action.files.empty()) {
    if (auto st = run_statement(db, kDeleteActionSql, [&](Statement& s) { s.bind(1, action.id); }); !st)
      return std::move(st).take_error();
    if (any_in_place) return fail("Nothing was moved: the files are already where this suggestion would put them.");
    return fail("No files were moved. They may have already been moved or removed.");
  }
  return action;
}

}  // namespace veltrin
