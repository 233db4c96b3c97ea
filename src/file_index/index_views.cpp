/*
 * Reads the index for display under the AppState lock: one-row dashboard totals, the most common
 * extensions, and the sub-folders of a folder with how many indexed files lie below each.
 * list_folder_children merges two sources into one ChildMap keyed by full path. First,
 * collect_child_folders adds sub-folders found on disk; then child_folder_below maps every file
 * row to a child and counts it. The map's byte order is the returned order.
 */
#include "file_index/index_views.h"


#include "base/text.h"
#include "file_index/dir_listing.h"
#include "base/path_text.h"
#include "file_index/folder_rules.h"
#include "file_index/search_filters.h"
#include "store/rows.h"

namespace veltrin {
namespace {

// One row of four aggregates. MAX is NULL on an empty files table, so column 2 is read as
// optional; the SUM is coalesced to 0.
constexpr std::string_view kDashboardSql =
    "\n        SELECT"
    "\n            (SELECT COUNT(*) FROM scan_roots),"
    "\n            (SELECT COUNT(*) FROM files),"
    "\n            (SELECT MAX(indexed_at) FROM files),"
    "\n            COALESCE((SELECT SUM(size_bytes) FROM files), 0)"
    "\n        ";
static_assert(kDashboardSql.size() == 223);

// Up to 80 non-empty extensions, most frequent first, ties in ascending text order.
constexpr std::string_view kExtensionsSql =
    "\n            SELECT extension"
    "\n            FROM files"
    "\n            WHERE extension != ''"
    "\n            GROUP BY extension"
    "\n            ORDER BY COUNT(*) DESC, extension ASC"
    "\n            LIMIT 80"
    "\n            ";
static_assert(kExtensionsSql.size() == 201);

// Children come out in the map's key order; the map is left holding moved-from values.
std::vector<FolderChild> folder_children_list(ChildMap& map) {
  std::vector<FolderChild> out;
  out.reserve(map.size());
  for (auto& [key, child] : map) out.push_back(std::move(child));
  return out;
}

Result<std::pair<std::string, std::string>> path_and_root_from_row(const Statement& row) {
  RowReader read(row);
  std::pair<std::string, std::string> path_and_root{read.text(0), read.text(1)};
  return std::move(read).finish(std::move(path_and_root));
}

}  // namespace

Result<DashboardStats> dashboard_stats(AppState& state) {
  auto locked = state.lock();
  auto stmt = locked->prepare(kDashboardSql);
  if (!stmt) return std::move(stmt).take_error();
  auto row = stmt->step();
  if (!row) return std::move(row).take_error();
  RowReader read(*stmt);
  DashboardStats stats;
  stats.folder_count = read.integer(0);
  stats.file_count = read.integer(1);
  stats.latest_indexed_at = read.optional_integer(2);
  stats.total_size_bytes = read.integer(3);
  return std::move(read).finish(stats);
}

Result<std::vector<std::string>> list_file_extensions(AppState& state) {
  auto locked = state.lock();
  auto stmt = locked->prepare(kExtensionsSql);
  if (!stmt) return std::move(stmt).take_error();
  return collect_rows(*stmt, first_text_column);
}

// A folder that cannot be listed adds nothing and reports no error. Keys already in the map are
// left untouched, so a repeated root keeps the earlier entry and its count.
void collect_child_folders(const std::string& folder, ChildMap& map) {
  auto listing = list_directory(folder);
  if (!listing) return;
  for (const auto& e : listing->entries) {
    if (e.kind != EntryKind::directory) continue;
    // The folder keeps the system's bytes, so that choosing it finds the rows below it.
    if (!should_visit(to_valid_utf8(e.name))) continue;
    std::string name = e.name;
    std::string key = join_path(folder, e.name);
    if (map.contains(key)) continue;
    FolderChild child{key, std::move(name), 0};
    map.emplace(std::move(key), std::move(child));
  }
}

// Example: base "/r/" and folder "/r/a/b" give "/r/a". Folder "/r" gives nothing because it is
// base itself, and "/rx/a" gives nothing because it only shares bytes with base.
std::optional<std::string> child_folder_below(std::string_view base, std::string_view folder) {
  base = cut_trailing_separators(base);
  folder = cut_trailing_separators(folder);
  if (folder == base || !path_starts_with(folder, base)) return std::nullopt;
  std::size_t begin = base.size();
  while (begin < folder.size() && is_path_separator(folder[begin])) ++begin;
  std::size_t end = begin;
  while (end < folder.size() && !is_path_separator(folder[end])) ++end;
  std::string child(base);
  child += '/';
  child += folder.substr(begin, end - begin);
  return child;
}

Result<std::vector<FolderChild>> list_folder_children(AppState& state, const std::optional<std::string>& parent_path) {
  auto locked = state.lock();
  Connection& db = *locked;
  auto files = db.prepare("SELECT path, source_root FROM files");
  if (!files) return std::move(files).take_error();

  // With a parent, the children are that folder's own sub-folders on disk; without one, they are
  // the sub-folders of every scan root.
  const std::optional<std::string> parent = normalize_folder_path(parent_path);
  ChildMap map;
  if (parent) {
    collect_child_folders(*parent, map);
  } else {
    auto roots = db.prepare("SELECT path FROM scan_roots");
    if (!roots) return std::move(roots).take_error();
    if (auto st = for_each_row(*roots, first_text_column, [&](std::string&& root) { collect_child_folders(root, map); });
        !st)
      return std::move(st).take_error();
  }

  // Each file counts once, for the child of base that holds its folder at any depth: with base
  // "/r", "/r/a/b/c.txt" adds 1 to "/r/a". A file directly in base counts for no child. Without a
  // parent, base is the file's own root. A child known only from file rows is added with its last
  // component as its name.
  auto count_file = [&](std::pair<std::string, std::string>&& row) {
    const auto& [path, source_root] = row;
    const auto parent_of_file = parent_text_or_empty(path);
    const std::string_view folder = parent_of_file ? *parent_of_file : std::string_view(source_root);
    const std::string_view base = parent ? std::string_view(*parent) : std::string_view(source_root);
    auto child = child_folder_below(base, folder);
    if (!child) return;
    if (auto it = map.find(*child); it != map.end()) {
      ++it->second.file_count;
    } else {
      FolderChild entry{*child, file_name_text(*child), 1};
      map.emplace(std::move(*child), std::move(entry));
    }
  };
  if (auto st = for_each_row(*files, path_and_root_from_row, count_file); !st) return std::move(st).take_error();
  return folder_children_list(map);
}

}  // namespace veltrin
