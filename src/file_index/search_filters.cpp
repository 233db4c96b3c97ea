/*
 * Turns a SearchRequest into SearchFilters: lower-case tokens without stop words, normalised
 * extensions, a folder path and an inclusive DateRange. Explicit request fields win over what is
 * read from the description, and explicit dates win over any time word. The date helpers go
 * through localtime_r and mktime, so day bounds follow the process's local time zone.
 */
#include "file_index/search_filters.h"

#include <time.h>

#include <array>

#include "base/text.h"
#include "base/path_text.h"

namespace veltrin {
namespace {

// Compared whole against tokens that are already lowered and trimmed, so "The," is dropped but
// "theme" is kept. The time words are here because infer_rough_time turns them into the date range
// rather than into tokens.
constexpr std::array<std::string_view, 24> kStopWords{
    "a",    "i",    "an",   "in",    "on",    "and",   "any",    "the",     "was",     "file",   "from",     "last",
    "need", "that", "this", "week",  "files", "month", "saved",  "today",   "opened",  "looking", "working", "yesterday"};

struct SynonymRow {
  std::vector<std::string_view> words;
  std::vector<std::string_view> extensions;
};

// Rows are tested in this order, which fixes the order of the inferred extensions: "report or
// spreadsheet" gives xlsx, xls, csv, then docx, doc, pdf. Words are matched as substrings of the
// lowered description, not as whole words.
const std::array<SynonymRow, 5>& extension_synonyms() {
  static const std::array<SynonymRow, 5> rows{{
      {{"spreadsheet", "excel", "workbook"}, {"xlsx", "xls", "csv"}},
      {{"cad", "autocad", "dwg", "drawing"}, {"dwg", "dxf"}},
      {{"pdf"}, {"pdf"}},
      {{"word", "document", "report"}, {"docx", "doc", "pdf"}},
      {{"photo", "image", "picture"}, {"jpg", "jpeg", "png"}},
  }};
  return rows;
}

bool is_stop_word(std::string_view word) {
  for (const auto stop : kStopWords)
    if (word == stop) return true;
  return false;
}

// Trims characters that are neither letters nor numbers from both ends.
std::string_view trim_non_alphanumeric(std::string_view word) {
  return trim_if(word, [](char32_t c) { return !is_alphanumeric(c); });
}

// Splits at white space, trims punctuation from each piece and keeps the piece unless it is a stop
// word. For example, "Q3, the budget!" gives "q3" and "budget", while a piece like "--" trims to
// empty and is skipped.
void append_tokens(std::vector<std::string>& tokens, const std::string& text) {
  const std::string lower = to_lower(text);
  const std::string_view view(lower);
  std::size_t pos = 0;
  while (pos < view.size()) {
    // skip a run of white space, then take the word up to the next one
    std::size_t next = pos;
    if (is_white_space(next_char(view, next))) {
      pos = next;
      continue;
    }
    const std::size_t begin = pos;
    while (pos < view.size()) {
      next = pos;
      if (is_white_space(next_char(view, next))) break;
      pos = next;
    }
    const std::string_view word = trim_non_alphanumeric(view.substr(begin, pos - begin));
    if (!word.empty() && !is_stop_word(word)) tokens.emplace_back(word);
  }
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Keyword tokens come first, then the description's tokens; repeated words are kept.
std::vector<std::string> collect_search_tokens(const std::optional<std::string>& keywords,
                                               const std::optional<std::string>& description) {
  std::vector<std::string> tokens;
  if (keywords) append_tokens(tokens, *keywords);
  if (description) append_tokens(tokens, *description);
  return tokens;
}

// Example: {" .PDF", "pdf"} with extension "..Docx" gives "pdf", "docx". Each item is trimmed, has
// all leading dots cut and is lowered, and repeats are dropped in first-seen order. An item that
// is empty after that, like ".", is skipped.
std::vector<std::string> normalize_extensions(const std::optional<std::vector<std::string>>& extensions,
                                              const std::optional<std::string>& extension) {
  std::vector<std::string> kept;
  const auto add = [&](const std::string& item) {
    std::string_view v = trim_white_space(item);
    while (!v.empty() && v.front() == '.') v.remove_prefix(1);
    std::string lower = to_lower(v);
    if (lower.empty()) return;
    for (const auto& k : kept)
      if (k == lower) return;
    kept.push_back(std::move(lower));
  };
  if (extensions)
    for (const auto& item : *extensions) add(item);
  if (extension) add(*extension);
  return kept;
}

void append_unique_extensions(std::vector<std::string>& list, const std::vector<std::string_view>& row) {
  for (const auto ext : row) {
    bool present = false;
    for (const auto& have : list) present = present || have == ext;
    if (!present) list.emplace_back(ext);
  }
}

std::vector<std::string> infer_extensions(const std::optional<std::string>& description) {
  std::vector<std::string> list;
  if (!description) return list;
  const std::string lower = to_lower(*description);
  // The break adds a row's extensions once even if several of its words occur; later rows are
  // still tested.
  for (const auto& row : extension_synonyms()) {
    for (const auto word : row.words) {
      if (contains(lower, word)) {
        append_unique_extensions(list, row.extensions);
        break;
      }
    }
  }
  return list;
}

// The first match wins, so "yesterday" beats "last week". "this week" and "this month" map to the
// same words as their "last" forms.
std::optional<std::string> infer_rough_time(const std::optional<std::string>& description) {
  if (!description) return std::nullopt;
  const std::string lower = to_lower(*description);
  if (contains(lower, "yesterday")) return "yesterday";
  if (contains(lower, "today")) return "today";
  if (contains(lower, "last week") || contains(lower, "this week")) return "last week";
  if (contains(lower, "last month") || contains(lower, "this month")) return "last month";
  return std::nullopt;
}

LocalDate local_date_of(std::int64_t instant) {
  const time_t t = static_cast<time_t>(instant);
  struct tm local {};
  localtime_r(&t, &local);
  return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// mktime fixes the local midnight of the date, and then n days are taken off as n × 86400 seconds
// rather than as n calendar days.
std::int64_t local_day_start(const LocalDate& date, std::int64_t n) {
  struct tm local {};
  local.tm_year = date.year - 1900;
  local.tm_mon = date.month - 1;
  local.tm_mday = date.day;
  local.tm_isdst = -1;  // let the zone decide; a midnight that does not exist maps past the gap
  const std::int64_t midnight = static_cast<std::int64_t>(mktime(&local));
  return midnight - n * 86400;
}

// Ends one second before the next 86400-second mark, so both bounds are inclusive.
std::int64_t local_day_end(const LocalDate& date, std::int64_t n) { return local_day_start(date, n) + 86400 - 1; }

// If either date bound is given, the time word is ignored. Example with now = 1000000: "last week"
// gives from 395200 (604800 seconds, or 7 days, earlier) and no upper bound, and "last month" uses
// 30 days. An unknown word gives an unbounded range.
DateRange rough_time_range(const std::optional<std::string>& rough_time, std::optional<std::int64_t> date_from,
                           std::optional<std::int64_t> date_to, std::int64_t now) {
  if (date_from || date_to) return DateRange{date_from, date_to};
  if (!rough_time) return {};
  const std::string lower = to_lower(*rough_time);
  const std::string_view word = trim_white_space(lower);
  const LocalDate today = local_date_of(now);
  if (word == "today") return DateRange{local_day_start(today, 0), local_day_end(today, 0)};
  if (word == "yesterday") return DateRange{local_day_start(today, 1), local_day_end(today, 1)};
  if (word == "last week") return DateRange{now - 604800, std::nullopt};
  if (word == "last month") return DateRange{now - 2592000, std::nullopt};
  return {};
}

std::optional<std::string> normalize_folder_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view v = cut_trailing_separators(trim_white_space(*text));
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// An empty list matches any extension. Only ASCII letters are folded, on both sides, so "PDF"
// matches "pdf".
bool extension_matches(std::string_view extension, const std::vector<std::string>& list) {
  if (list.empty()) return true;
  for (const auto& item : list) {
    if (item.size() != extension.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < item.size() && same; ++i) same = ascii_lower(item[i]) == ascii_lower(extension[i]);
    if (same) return true;
  }
  return false;
}

SearchFilters derive_search_filters(const SearchRequest& request, std::int64_t now) {
  // Both inferences run every time, whether or not their result is used.
  std::vector<std::string> inferred_extensions = infer_extensions(request.description);
  std::optional<std::string> inferred_time = infer_rough_time(request.description);

  SearchFilters filters;
  filters.tokens = collect_search_tokens(request.keywords, request.description);
  filters.extensions = normalize_extensions(request.extensions, request.extension);
  // Inferred extensions apply only when the request named none.
  if (filters.extensions.empty()) filters.extensions = std::move(inferred_extensions);
  filters.folder = normalize_folder_path(request.folder_path);
  // A given rough_time wins over one read from the description; date_from or date_to still
  // overrule both inside rough_time_range.
  const std::optional<std::string>& word = request.rough_time ? request.rough_time : inferred_time;
  filters.range = rough_time_range(word, request.date_from, request.date_to, now);
  return filters;
}

}  // namespace veltrin
