#pragma once
// A request's folder filter, read by one rule wherever it is used: the scan starts a root's
// walk by it and the search keeps rows by it, so every spelling of a folder that the scan
// accepts ("a/./b", "a//b", "a/b/.", "a/x/../b", a link to it) finds the rows the scan stored.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace veltrin {

// The real path of a normalised folder filter: links followed, "." and ".." resolved. None
// when it names nothing, and for a relative text, which must not be taken from wherever the
// program runs.
std::optional<std::string> real_folder_of_filter(const std::optional<std::string>& folder);

// The folder of `root` that a filter with this real path covers, spelled below the root's
// own path as the root's rows are: the filter's folder when it lies in the root, the root
// itself when the filter holds it; none when neither, or when the root has no real path now.
std::optional<std::string> covered_folder_in_root(std::string_view real_folder, const ScanRoot& root);

// A folder filter as the index spells its rows: the folders whose files pass.
class FolderFilter {
 public:
  FolderFilter() = default;  // no filter: every file passes

  // The normalised filter read against the roots by the rule above. A text that covers no
  // folder of any root is compared as it is written.
  static FolderFilter resolve(const std::optional<std::string>& folder, const std::vector<ScanRoot>& roots);

  bool active() const { return !folders_.empty(); }
  // Whether a file in the folder `parent` (a path text) passes.
  bool holds(std::string_view parent) const;

 private:
  std::vector<std::string> folders_;
};

}  // namespace veltrin
