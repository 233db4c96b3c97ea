/*
 * Finds indexed files for a request and lists recent ones. search_files streams every file row,
 * newest first, through the folder, extension, date and keyword filters; BestResults keeps only
 * the best `limit` by score in a bounded heap. When no row passes, query_recent_files answers
 * instead: it applies the same filters except the keywords to the newest rows. Each entry point
 * holds the AppState lock for its whole query.
 */
#include "file_index/search.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/text.h"
#include "file_index/file_store.h"
#include "file_index/scan_roots.h"
#include "base/path_text.h"
#include "store/rows.h"

namespace veltrin {
namespace {

constexpr std::string_view kRecentSql =
    "\n            SELECT id, path, name, extension, size_bytes, created_at, modified_at, indexed_at,\n          "
    "         source_root\n            FROM files\n            ORDER BY COALESCE(modified_at, created_at, "
    "indexed_at) DESC\n            LIMIT ?1\n            ";

// Requested limits outside 1..500 are pulled to the nearer end.
std::int64_t clamp_limit(std::int64_t limit) { return std::clamp<std::int64_t>(limit, 1, 500); }

}  // namespace

bool file_in_folder(const FileRecord& record, const FolderFilter& folder) {
  return folder.holds(record.path, record.source_root);
}

bool file_date_in_range(const FileRecord& record, const DateRange& range) {
  // The modification time is preferred. A file with neither date passes only a range with no
  // bound.
  const std::optional<std::int64_t> date = record.modified_at ? record.modified_at : record.created_at;
  if (!date) return !range.has_bound();
  return range.contains(*date);
}

bool matches_all_tokens(const FileRecord& record, const FoldedTokens& tokens) {
  return tokens.empty() || tokens.all_in(fold_case(record.name + " " + record.path));
}

// The keyword test comes last, so name and path are folded only for rows that pass the cheaper
// tests.
bool passes_search_filters(const FileRecord& record, const SearchFilters& filters, const FolderFilter& folder,
                           const FoldedTokens& tokens) {
  return extension_matches(record.extension, filters.extensions) && file_in_folder(record, folder) &&
         file_date_in_range(record, filters.range) && matches_all_tokens(record, tokens);
}

bool passes_recent_filters(const FileRecord& record, const FolderFilter& folder,
                           const std::vector<std::string>& extensions, const DateRange& range) {
  return file_in_folder(record, folder) && extension_matches(record.extension, extensions) &&
         file_date_in_range(record, range);
}

// Example: token "report", name "Report.pdf", extension filter ["pdf"]. The folded name contains
// the token, giving 40, plus 25 for the extension, plus 20 if the date test holds. A token equal
// to the whole folded name gives 100, and a token found only in the path gives 15.
std::int64_t score_file(const FileRecord& record, const FoldedTokens& tokens,
                        const std::vector<std::string>& extensions, const DateRange& range) {
  std::int64_t score = 0;
  if (!tokens.empty()) {
    const std::string name = fold_case(record.name);
    std::optional<std::string> path;  // folded only when a token is not in the name
    for (const auto& token : tokens.folded()) {
      if (token == name) {
        score += 100;
      } else if (contains(name, token)) {
        score += 40;
      } else {
        if (!path) path = fold_case(record.path);
        if (contains(*path, token)) score += 15;
      }
    }
  }
  // The extension bonus needs a non-empty filter, so it never separates files in a search without
  // one.
  if (!extensions.empty() && extension_matches(record.extension, extensions)) score += 25;
  if (file_date_in_range(record, range)) score += 20;
  return score;
}

std::int64_t score_file(const FileRecord& record, const std::vector<std::string>& tokens,
                        const std::vector<std::string>& extensions, const DateRange& range) {
  return score_file(record, FoldedTokens(tokens), extensions, range);
}

// Higher score first, then newer modification time (a missing time counts as 0), then earlier
// arrival; rows arrive newest first.
bool BestResults::ranks_before(const Ranked& a, const Ranked& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.modified != b.modified) return a.modified > b.modified;
  return a.arrival < b.arrival;
}

// As the heap comparator, ranks_before keeps the worst kept result at the front, so a newcomer
// replaces it only when it ranks before that result. offered_ counts every record offered, kept or
// not.
void BestResults::offer(FileRecord record) {
  Ranked ranked{score_file(record, tokens_, filters_.extensions, filters_.range),
                record.modified_at.value_or(0), offered_++, std::move(record)};
  if (heap_.size() < limit_) {
    heap_.push_back(std::move(ranked));
    std::push_heap(heap_.begin(), heap_.end(), ranks_before);
  } else if (limit_ > 0 && ranks_before(ranked, heap_.front())) {
    std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
    heap_.back() = std::move(ranked);
    std::push_heap(heap_.begin(), heap_.end(), ranks_before);
  }
}

std::vector<FileRecord> BestResults::take() {
  // sort_heap orders ascending by the comparator, which here means best first.
  std::sort_heap(heap_.begin(), heap_.end(), ranks_before);
  std::vector<FileRecord> out;
  out.reserve(heap_.size());
  for (auto& ranked : heap_) out.push_back(std::move(ranked.record));
  heap_.clear();
  return out;
}

Result<FolderFilter> resolve_folder_filter(Connection& db, const std::optional<std::string>& folder) {
  if (!folder) return FolderFilter();
  auto roots = load_scan_roots(db);
  if (!roots) return std::move(roots).take_error();
  return FolderFilter::resolve(folder, *roots);
}

Result<std::vector<FileRecord>> query_recent_files(Connection& db, std::int64_t limit, const FolderFilter& folder,
                                                   const std::vector<std::string>& extensions, const DateRange& range) {
  auto stmt = db.prepare(kRecentSql);
  if (!stmt) return std::move(stmt).take_error();
  // limit × 5 within 1..1000, computed without overflow for any limit
  const std::int64_t rows = limit >= 200 ? 1000 : limit < 1 ? 1 : limit * 5;
  stmt->bind(1, rows);
  auto read = collect_rows(*stmt, file_record_from_row);
  if (!read) return std::move(read).take_error();
  std::vector<FileRecord> records = std::move(*read);
  // Filtering follows the fetch, so fewer than `limit` rows may come back even when older matching
  // files exist.
  std::erase_if(records, [&](const FileRecord& r) { return !passes_recent_filters(r, folder, extensions, range); });
  const auto keep = static_cast<std::size_t>(clamp_limit(limit));
  if (records.size() > keep) records.resize(keep);
  return records;
}

Result<std::vector<FileRecord>> search_files(AppState& state, const SearchRequest& request, std::int64_t now) {
  auto locked = state.lock();
  // An absent limit means 100; a given one is clamped to 1..500, so BestResults always keeps at
  // least one.
  const std::int64_t limit = request.limit ? clamp_limit(*request.limit) : 100;
  const SearchFilters filters = derive_search_filters(request, now);
  auto folder = resolve_folder_filter(*locked, filters.folder);
  if (!folder) return std::move(folder).take_error();

  // The rows of the newest-first query stream through the filters, and only the best
  // `limit` matches are held: the answer is that of sorting every match and cutting the list.
  auto stmt = prepare_all_files_newest_first(*locked);
  if (!stmt) return std::move(stmt).take_error();
  BestResults best(static_cast<std::size_t>(limit), filters);
  const FoldedTokens tokens(filters.tokens);
  if (auto st = for_each_row(*stmt, file_record_from_row,
                             [&](FileRecord&& record) {
                               if (passes_search_filters(record, filters, *folder, tokens))
                                 best.offer(std::move(record));
                             });
      !st)
    return std::move(st).take_error();

  // The fallback ignores the keywords: a request whose keywords match nothing returns the newest
  // files that pass the other filters.
  if (best.offered() == 0)
    return query_recent_files(*locked, limit, *folder, filters.extensions, filters.range);
  return best.take();
}

Result<std::vector<FileRecord>> search_files(AppState& state, const SearchRequest& request) {
  return search_files(state, request, unix_now());
}

Result<std::vector<FileRecord>> recent_files(AppState& state, std::int64_t limit) {
  auto locked = state.lock();
  return query_recent_files(*locked, limit, FolderFilter(), {}, DateRange{});
}

}  // namespace veltrin
