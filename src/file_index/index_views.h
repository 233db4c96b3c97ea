#pragma once
// What the index holds, for the page: statistics, known extensions, the folder tree.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/app_state.h"
#include "records/records.h"

namespace veltrin {

// Each takes the AppState lock itself and writes nothing.
Result<DashboardStats> dashboard_stats(AppState& state);
Result<std::vector<std::string>> list_file_extensions(AppState& state);
Result<std::vector<FolderChild>> list_folder_children(AppState& state, const std::optional<std::string>& parent_path);

// Children keyed by their path text, in ascending byte order.
using ChildMap = std::map<std::string, FolderChild>;

// Adds the folder's sub-folders on disk (no links, names that pass should_visit) with a count of 0.
void collect_child_folders(const std::string& folder, ChildMap& map);
// The child folder of `base` that holds `folder`, or nothing when `folder` is not below it.
std::optional<std::string> child_folder_below(std::string_view base, std::string_view folder);

}  // namespace veltrin
