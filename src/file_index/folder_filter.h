#pragma once
// A request's folder filter, read by one rule wherever it is used: the scan starts a root's
// walk by it and the search keeps rows by it, so every spelling of a folder that the scan
// accepts ("a/./b", "a//b", "a/b/.", "a/x/../b", a link to it) finds the rows the scan stored.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/records.h"

namespace veltrin {

// The real path of a normalised folder filter: links followed, "." and ".." resolved. None
// when it names nothing, and for a relative text, which must not be taken from wherever the
// program runs.
std::optional<std::string> real_folder_of_filter(const std::optional<std::string>& folder);

// A real path that lies in a root's real path `real_root`, spelled below the root's own path
// `root_path` as the root's walk reaches it; none when it lies elsewhere.
std::optional<std::string> spelled_below_root(std::string_view real_path, std::string_view real_root,
                                              std::string_view root_path);

// The folder of `root` that a filter with this real path covers, spelled below the root's
// own path as the root's rows are: the filter's folder when it lies in the root, the root
// itself when the filter holds it; none when neither, or when the root has no real path now.
std::optional<std::string> covered_folder_in_root(std::string_view real_folder, const ScanRoot& root);

// A folder filter as the index spells its rows: the folders whose files pass.
class FolderFilter {
 public:
  FolderFilter() = default;  // no filter: every file passes

  // The normalised filter read against the roots by the rule above, and also as it is
  // written and at its real path, where a move stores a file that no root's walk reaches.
  static FolderFilter resolve(const std::optional<std::string>& folder, const std::vector<ScanRoot>& roots);

  bool active() const { return !folders_.empty(); }
  // Whether the file at `path`, indexed under `source_root`, passes.
  bool holds(std::string_view path, std::string_view source_root) const;

 private:
  bool real_folder_passes(std::string_view parent) const;

  std::vector<std::string> folders_;
  std::optional<std::string> real_;  // the filter's real path, when it names a folder
  // The verdicts on folders read at their real paths, kept for the one search that uses the filter.
  mutable std::unordered_map<std::string, bool> real_verdicts_;
};

}  // namespace veltrin
