#pragma once
// Rule-based clean-up proposals over the indexed files: names that look like versions of
// one file, files untouched for about six months, and very large files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/records.h"
#include "store/app_state.h"

namespace veltrin {

inline constexpr std::int64_t kDefaultSuggestionLimit = 8;
inline constexpr std::int64_t kMaxSuggestionLimit = 30;
inline constexpr std::int64_t kStaleSeconds = 15'552'000;      // 180 days
inline constexpr std::int64_t kLargeFileBytes = 104'857'600;  // 100 MiB

// Takes the AppState lock and reads the whole index; changes nothing.
Result<std::vector<CleanupSuggestion>> cleanup_suggestions(AppState& state, std::optional<std::int64_t> limit);

// The rules over files given newest first, as the index lists them; `now` dates the stale
// cut-off. The command reads the index row by row into the same rules.
std::vector<CleanupSuggestion> suggest_cleanups(const std::vector<FileRecord>& files, std::int64_t limit,
                                                std::int64_t now);

// The name key of a file name: at most five lower-case significant words of its stem.
std::string name_tokens(std::string_view name);
bool is_significant_token(std::string_view word);
std::string capitalize_word(std::string_view word);
std::string title_words(std::string_view key);

// The rules take the files one at a time in list order and copy only those they may still
// keep (a group's first files, the oldest, the largest), never a list of the whole index.
// One group's kept files, newest first, to its suggestion; none for a single file.
std::optional<CleanupSuggestion> duplicate_group_suggestion(const std::string& key, std::vector<FileRecord> kept);

// The parent folder text shared by every file, if they all have one and it is the same.
std::optional<std::string> common_parent_folder(const std::vector<FileRecord>& files);

}  // namespace veltrin
