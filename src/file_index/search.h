#pragma once
// Search and ranking over the index; the file system is read only to place a folder filter.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "file_index/folder_filter.h"
#include "file_index/keyword_match.h"
#include "file_index/search_filters.h"
#include "store/app_state.h"
#include "records/records.h"

namespace veltrin {

// Each takes the AppState lock itself. `now` dates the request's time words.
Result<std::vector<FileRecord>> search_files(AppState& state, const SearchRequest& request, std::int64_t now);
Result<std::vector<FileRecord>> search_files(AppState& state, const SearchRequest& request);
Result<std::vector<FileRecord>> recent_files(AppState& state, std::int64_t limit);

// The newest limit × 5 rows (at most 1000) that pass folder, type and date, cut to the
// limit. The caller holds the lock.
Result<std::vector<FileRecord>> query_recent_files(Connection& db, std::int64_t limit, const FolderFilter& folder,
                                                   const std::vector<std::string>& extensions, const DateRange& range);

// The folder filter read against the scan roots; the caller holds the lock.
Result<FolderFilter> resolve_folder_filter(Connection& db, const std::optional<std::string>& folder);

bool file_in_folder(const FileRecord& record, const FolderFilter& folder);
bool file_date_in_range(const FileRecord& record, const DateRange& range);
bool matches_all_tokens(const FileRecord& record, const FoldedTokens& tokens);
bool passes_search_filters(const FileRecord& record, const SearchFilters& filters, const FolderFilter& folder,
                           const FoldedTokens& tokens);
bool passes_recent_filters(const FileRecord& record, const FolderFilter& folder,
                           const std::vector<std::string>& extensions, const DateRange& range);

// Tokens count when they occur in the name or the path without regard to letter case.
std::int64_t score_file(const FileRecord& record, const FoldedTokens& tokens,
                        const std::vector<std::string>& extensions, const DateRange& range);
std::int64_t score_file(const FileRecord& record, const std::vector<std::string>& tokens,
                        const std::vector<std::string>& extensions, const DateRange& range);
// The best `limit` of the records offered, in the search order: higher score first, then
// later modified_at (absent counts as 0), then the order in which they were offered. Only
// those are held, whatever the number offered.
class BestResults {
 public:
  BestResults(std::size_t limit, const SearchFilters& filters)
      : limit_(limit), filters_(filters), tokens_(filters.tokens) {}
  void offer(FileRecord record);
  std::uint64_t offered() const { return offered_; }
  // Best first; empties the selection.
  std::vector<FileRecord> take();

 private:
  struct Ranked {
    std::int64_t score;
    std::int64_t modified;
    std::uint64_t arrival;
    FileRecord record;
  };
  static bool ranks_before(const Ranked& a, const Ranked& b);

  std::size_t limit_;
  const SearchFilters& filters_;
  const FoldedTokens tokens_;
  std::uint64_t offered_ = 0;
  std::vector<Ranked> heap_;  // the last-ranked kept record on top
};

}  // namespace veltrin
