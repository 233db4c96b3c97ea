#include "file_index/folder_filter.h"

#include <algorithm>

#include "base/path_text.h"
#include "base/real_path.h"

namespace veltrin {

std::optional<std::string> real_folder_of_filter(const std::optional<std::string>& folder) {
  if (!folder || !is_absolute_path_text(*folder)) return std::nullopt;
  auto real = real_path_following_links(*folder);
  if (!real) return std::nullopt;
  return std::move(*real);
}

std::optional<std::string> covered_folder_in_root(std::string_view real_folder, const ScanRoot& root) {
  const auto real_root = real_path_following_links(root.path);
  if (!real_root) return std::nullopt;
  if (path_starts_with(*real_root, real_folder)) return root.path;
  if (!path_starts_with(real_folder, *real_root)) return std::nullopt;
  std::string_view below = real_folder.substr(real_root->size());
  while (!below.empty() && is_path_separator(below.front())) below.remove_prefix(1);
  return below.empty() ? root.path : join_path(root.path, below);
}

FolderFilter FolderFilter::resolve(const std::optional<std::string>& folder, const std::vector<ScanRoot>& roots) {
  FolderFilter filter;
  if (!folder) return filter;
  if (const auto real = real_folder_of_filter(folder)) {
    for (const auto& root : roots) {
      auto covered = covered_folder_in_root(*real, root);
      if (covered && std::find(filter.folders_.begin(), filter.folders_.end(), *covered) == filter.folders_.end())
        filter.folders_.push_back(std::move(*covered));
    }
  }
  if (filter.folders_.empty()) filter.folders_.push_back(*folder);
  return filter;
}

bool FolderFilter::holds(std::string_view parent) const {
  if (folders_.empty()) return true;
  return std::any_of(folders_.begin(), folders_.end(),
                     [&](const std::string& folder) { return path_starts_with(parent, folder); });
}

}  // namespace veltrin
