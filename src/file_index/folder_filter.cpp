/*
 * Turns a request's folder filter into the spellings under which rows are stored, then tests rows
 * against them. resolve collects the filter as written, its real path and, for each root, the
 * folder it covers spelled below that root's own path. holds first tests a row's parent folder
 * against those texts by prefix; a row stored outside its root's spelling is judged by resolving
 * its parent folder's real path, with each verdict kept per folder text.
 */
#include "file_index/folder_filter.h"

#include <algorithm>

#include "base/path_text.h"
#include "base/real_path.h"

namespace veltrin {

std::optional<std::string> real_folder_of_filter(const std::optional<std::string>& folder) {
  // A relative text gets no real path, so the result never depends on the working directory.
  if (!folder || !is_absolute_path_text(*folder)) return std::nullopt;
  auto real = real_path_following_links(*folder);
  if (!real) return std::nullopt;
  return std::move(*real);
}

std::optional<std::string> spelled_below_root(std::string_view real_path, std::string_view real_root,
                                              std::string_view root_path) {
  if (!path_starts_with(real_path, real_root)) return std::nullopt;
  // The min bounds the cut; leading separators are then stripped, so real path "/data/x/y" under
  // real root "/data" with root path "/home/u/link" becomes "/home/u/link/x/y".
  std::string_view below = real_path.substr(std::min(real_root.size(), real_path.size()));
  while (!below.empty() && is_path_separator(below.front())) below.remove_prefix(1);
  return below.empty() ? std::string(root_path) : join_path(root_path, below);
}

std::optional<std::string> covered_folder_in_root(std::string_view real_folder, const ScanRoot& root) {
  const auto real_root = real_path_following_links(root.path);
  if (!real_root) return std::nullopt;
  // A filter whose real path holds the root's real path covers the whole root, spelled as the
  // root's path.
  if (path_starts_with(*real_root, real_folder)) return root.path;
  return spelled_below_root(real_folder, *real_root, root.path);
}

FolderFilter FolderFilter::resolve(const std::optional<std::string>& folder, const std::vector<ScanRoot>& roots) {
  FolderFilter filter;
  if (!folder) return filter;
  // Duplicates are dropped, keeping the order in which spellings were first added.
  const auto add = [&](std::string spelling) {
    if (std::find(filter.folders_.begin(), filter.folders_.end(), spelling) == filter.folders_.end())
      filter.folders_.push_back(std::move(spelling));
  };
  add(*folder);
  filter.real_ = real_folder_of_filter(folder);
  if (filter.real_) {
    add(*filter.real_);
    for (const auto& root : roots)
      if (auto covered = covered_folder_in_root(*filter.real_, root)) add(std::move(*covered));
  }
  return filter;
}

bool FolderFilter::holds(std::string_view path, std::string_view source_root) const {
  if (folders_.empty()) return true;
  // A path with no parent is compared as empty text.
  const std::string_view parent = parent_text_or_empty(path).value_or(std::string_view());
  if (std::any_of(folders_.begin(), folders_.end(),
                  [&](const std::string& folder) { return path_starts_with(parent, folder); }))
    return true;
  // The scan stores a root's files under the root's own spelling and follows no link; a row
  // spelled otherwise was stored by an older build's move, through whatever links its target
  // named, so its folder is read at its real path.
  return real_ && !path_starts_with(path, source_root) && real_folder_passes(parent);
}

bool FolderFilter::real_folder_passes(std::string_view parent) const {
  // Verdicts are keyed by the parent's text, so each folder is resolved once per filter; a parent
  // with no real path is stored as failing.
  const std::string key(parent);
  if (const auto known = real_verdicts_.find(key); known != real_verdicts_.end()) return known->second;
  const auto real = real_path_following_links(parent);
  const bool passes = real && path_starts_with(*real, *real_);
  real_verdicts_.emplace(key, passes);
  return passes;
}

}  // namespace veltrin
