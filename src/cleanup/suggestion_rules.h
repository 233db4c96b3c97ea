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

// The rules over files given newest first, as the index lists them; `now` dates the stale cut-off.
std::vector<CleanupSuggestion> suggest_cleanups(const std::vector<FileRecord>& files, std::int64_t limit,
                                                std::int64_t now);

// The name key of a file name: at most five lower-case significant words of its stem.
std::string name_tokens(std::string_view name);
bool is_significant_token(std::string_view word);
std::string capitalize_word(std::string_view word);
std::string title_words(std::string_view key);

// The rules pick files by their position in `files` and copy only the ones they keep.
// Every group of two or more files sharing a key of at least 4 bytes, in key order.
std::vector<CleanupSuggestion> duplicate_suggestions(const std::vector<FileRecord>& files);
// One group (positions in `files`, in input order) to its suggestion; none for a single file.
std::optional<CleanupSuggestion> duplicate_group_suggestion(const std::string& key, const std::vector<FileRecord>& files,
                                                            std::vector<std::size_t> group);
std::optional<CleanupSuggestion> select_stale_files(const std::vector<FileRecord>& files, std::int64_t now);
std::optional<CleanupSuggestion> select_large_files(const std::vector<FileRecord>& files);

// The parent folder text shared by every file, if they all have one and it is the same.
std::optional<std::string> common_parent_folder(const std::vector<FileRecord>& files);

// Stable sorts of positions in `files` (equal keys keep their order), of which only the
// first `keep` are put in place: the rules keep no more than that.
using Positions = std::vector<std::size_t>;
void sort_group_files_newest_first(Positions& group, const std::vector<FileRecord>& files, std::size_t keep);
void sort_stale_files_oldest_first(Positions& stale, const std::vector<FileRecord>& files, std::size_t keep);
void sort_large_files_largest_first(Positions& large, const std::vector<FileRecord>& files, std::size_t keep);
void sort_suggestions_most_files_first(std::vector<CleanupSuggestion>& suggestions);

}  // namespace veltrin
