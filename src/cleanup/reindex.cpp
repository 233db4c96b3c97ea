/*
 * Maps a file's path to the row the index keeps for it, and rewrites the rows after a move.
 * IndexSpelling resolves each root's real path once, at construction. It then caches, per folder
 * text, that folder's real path and its spelling under each root that reaches it. row_for,
 * rows_for and real_place all split the path into folder and name and go through that cache.
 * reindex_moved_file writes the new row, then removes the old spellings through delete_rows.
 */
#include "cleanup/reindex.h"

#include <fcntl.h>
#include <limits.h>

#include <algorithm>

#include "base/path_text.h"
#include "base/real_path.h"
#include "file_index/file_store.h"
#include "file_index/folder_filter.h"
#include "file_index/scan_roots.h"

namespace veltrin {

IndexSpelling::IndexSpelling(const std::vector<ScanRoot>& roots) {
  for (const ScanRoot& root : roots)
    if (auto real = real_path_following_links(root.path)) roots_.push_back({root.path, std::move(*real)});
}

Result<IndexSpelling> IndexSpelling::of_roots(Connection& db) {
  auto roots = load_scan_roots(db);
  if (!roots) return std::move(roots).take_error();
  return IndexSpelling(*roots);
}

const IndexSpelling::Folder* IndexSpelling::folder(const std::string& text) {
  // A folder whose look-up failed is cached as empty, so it is not looked up again.
  if (const auto known = folders_.find(text); known != folders_.end()) return known->second ? &*known->second : nullptr;
  std::optional<Folder> found;
  if (auto real = real_path_following_links(text)) {
    found.emplace();
    for (std::size_t i = 0; i < roots_.size(); ++i)
      if (auto below = spelled_below_root(*real, roots_[i].real, roots_[i].path))
        found->in_roots.emplace_back(i, std::move(*below));
    found->real = std::move(*real);
  }
  // Elements of an unordered_map keep their address when it rehashes, so the returned pointer
  // stays valid while later folders are added.
  const auto& kept = folders_.emplace(text, std::move(found)).first->second;
  return kept ? &*kept : nullptr;
}

IndexRow IndexSpelling::row_for(const std::string& path, std::string_view root) {
  const auto parent = parent_folder(path);
  const auto name = last_component(path);
  const Folder* in = parent && name ? folder(*parent) : nullptr;
  if (!in) return {path, std::string(root)};
  if (in->in_roots.empty()) return {join_path(in->real, *name), std::string(root)};
  // The first root that reaches the folder is the default; the loop moves to the root named `root`
  // when that root reaches it too.
  const auto* chosen = &in->in_roots.front();
  for (const auto& spelled : in->in_roots)
    if (roots_[spelled.first].path == root) chosen = &spelled;
  return {join_path(chosen->second, *name), roots_[chosen->first].path};
}

std::vector<std::string> IndexSpelling::rows_for(const std::string& path) {
  std::vector<std::string> rows{path};
  const auto add = [&](std::string row) {
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(std::move(row));
  };
  const auto parent = parent_folder(path);
  const auto name = last_component(path);
  if (const Folder* in = parent && name ? folder(*parent) : nullptr) {
    for (const auto& spelled : in->in_roots) add(join_path(spelled.second, *name));
    add(join_path(in->real, *name));
  }
  return rows;
}

std::string IndexSpelling::real_place(const std::string& path) {
  const auto parent = parent_folder(path);
  const auto name = last_component(path);
  const Folder* in = parent && name ? folder(*parent) : nullptr;
  // The joined path needs room for "/" and the name plus the terminating NUL, hence ">=".
  if (!in || in->real.size() + 1 + name->size() >= PATH_MAX) return path;
  return join_path(in->real, *name);
}

Status reindex_moved_file(Connection& db, const std::string& moved_to, const IndexRow& row,
                          const std::vector<std::string>& gone) {
  auto metadata = read_file_metadata(AT_FDCWD, moved_to.c_str());
  if (!metadata) return std::move(metadata).take_error();
  if (auto st = write_file_row(db, row.path, *metadata, row.source_root); !st) return st;
  std::vector<std::string> others;
  // Leaves out the row just written, since `gone` may name the same path.
  for (const std::string& path : gone)
    if (path != row.path) others.push_back(path);
  return delete_rows(db, others);
}

Status delete_rows(Connection& db, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // Stops at the first failure; the rows already deleted stay deleted.
    auto stmt = db.prepare_cached("DELETE FROM files WHERE path = ?1");
    if (!stmt) return std::move(stmt).take_error();
    if (auto st = stmt->bind(1, path).run(); !st) return st;
  }
  return {};
}

}  // namespace veltrin
