#pragma once
// Carrying out a confirmed suggestion as one logged organization action.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "records/records.h"
#include "store/app_state.h"

namespace veltrin {

// Where the application keeps its data (the stash lies there); the error is the shell's text.
using DataFolderSource = std::function<Result<std::filesystem::path>()>;

inline constexpr std::string_view kStashFolderName = "Veltrin Stash";

// Renames, moves or stashes the suggestion's files that still exist, logs every move and
// keeps the index current; takes the AppState lock for the whole of it.
Result<OrganizationAction> execute_cleanup_suggestion(AppState& state, const CleanupSuggestion& suggestion,
                                                      const std::optional<std::string>& remark,
                                                      const DataFolderSource& data_folder);

}  // namespace veltrin
