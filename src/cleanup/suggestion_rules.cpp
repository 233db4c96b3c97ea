#include "cleanup/suggestion_rules.h"

#include <algorithm>
#include <array>
#include <map>

#include "base/clock.h"
#include "base/text.h"
#include "cleanup/path_rules.h"
#include "file_index/file_store.h"

namespace veltrin {
namespace {

constexpr std::size_t kKeyWords = 5;
constexpr std::size_t kShortestKey = 4;  // bytes
constexpr std::size_t kGroupFiles = 6;
constexpr std::size_t kStaleFiles = 8;
constexpr std::size_t kLargeFiles = 6;

constexpr std::array<std::string_view, 9> kNoiseWords{"v",      "new",    "old",     "rev",     "copy",
                                                      "final",  "latest", "version", "revision"};

std::int64_t modified_or_zero(const FileRecord& f) { return f.modified_at.value_or(0); }

// The part of the name before its last "."; ".profile" and ".." are their own stem.
std::string_view name_stem(std::string_view name) {
  if (name == "..") return name;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool is_ascii_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

CleanupSuggestion rule_suggestion(std::string id, std::string kind, std::string action, std::string title,
                                  std::string reason, std::vector<FileRecord> files) {
  CleanupSuggestion s;
  s.id = std::move(id);
  s.kind = std::move(kind);
  s.action = std::move(action);
  s.title = std::move(title);
  s.reason = std::move(reason);
  s.files = std::move(files);
  return s;
}

// Puts the first `keep` positions of the stable order in place and drops the rest. The
// positions come in input order, so a tie is settled by the smaller position.
template <class Less>
void first_in_stable_order(Positions& positions, std::size_t keep, Less less) {
  keep = std::min(keep, positions.size());
  std::partial_sort(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(keep), positions.end(),
                    [&](std::size_t a, std::size_t b) { return less(a, b) || (!less(b, a) && a < b); });
  positions.resize(keep);
}

std::vector<FileRecord> copies(const std::vector<FileRecord>& files, const Positions& positions) {
  std::vector<FileRecord> out;
  out.reserve(positions.size());
  for (const std::size_t i : positions) out.push_back(clone_file_record(files[i]));
  return out;
}

}  // namespace

bool is_significant_token(std::string_view word) {
  if (word.empty()) return false;
  if (std::find(kNoiseWords.begin(), kNoiseWords.end(), word) != kNoiseWords.end()) return false;
  return !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string name_tokens(std::string_view name) {
  const std::string lowered = to_lower(name_stem(name));
  std::string key;
  std::size_t words = 0;
  std::size_t pos = 0;
  while (pos < lowered.size() && words < kKeyWords) {
    // one word: a run of alphanumeric characters; everything else separates
    std::size_t start = pos, end = pos;
    bool in_word = false;
    while (pos < lowered.size()) {
      const char c = lowered[pos];
      std::size_t next = pos;
      const bool alnum = static_cast<unsigned char>(c) < 0x80 ? (++next, is_ascii_alphanumeric(c))
                                                              : is_alphanumeric(next_char(lowered, next));
      if (alnum && !in_word) {
        in_word = true;
        start = pos;
      }
      if (!alnum && in_word) break;
      pos = next;
      end = pos;
    }
    if (!in_word) break;
    const std::string_view word = std::string_view(lowered).substr(start, end - start);
    if (!is_significant_token(word)) continue;
    if (!key.empty()) key += ' ';
    key += word;
    ++words;
  }
  return key;
}

std::string capitalize_word(std::string_view word) {
  if (word.empty()) return {};
  std::size_t next = 0;
  const char32_t head = next_char(word, next);
  return upper_char(head) + std::string(word.substr(next));
}

std::string title_words(std::string_view key) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= key.size()) {
    auto end = key.find(' ', pos);
    if (end == std::string_view::npos) end = key.size();
    if (end > pos) {
      if (!out.empty()) out += ' ';
      out += capitalize_word(key.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return out;
}

void sort_group_files_newest_first(Positions& group, const std::vector<FileRecord>& files, std::size_t keep) {
  first_in_stable_order(group, keep, [&](std::size_t a, std::size_t b) {
    return modified_or_zero(files[a]) > modified_or_zero(files[b]);
  });
}

void sort_stale_files_oldest_first(Positions& stale, const std::vector<FileRecord>& files, std::size_t keep) {
  first_in_stable_order(stale, keep, [&](std::size_t a, std::size_t b) {
    return modified_or_zero(files[a]) < modified_or_zero(files[b]);
  });
}

void sort_large_files_largest_first(Positions& large, const std::vector<FileRecord>& files, std::size_t keep) {
  first_in_stable_order(large, keep, [&](std::size_t a, std::size_t b) {
    return files[a].size_bytes > files[b].size_bytes;
  });
}

void sort_suggestions_most_files_first(std::vector<CleanupSuggestion>& suggestions) {
  std::stable_sort(suggestions.begin(), suggestions.end(), [](const CleanupSuggestion& a, const CleanupSuggestion& b) {
    return a.files.size() > b.files.size();
  });
}

std::optional<std::string> common_parent_folder(const std::vector<FileRecord>& files) {
  if (files.empty()) return std::nullopt;
  std::optional<std::string> common = parent_folder_of(files.front().path);
  if (!common) return std::nullopt;
  for (const FileRecord& f : files)
    if (parent_folder_of(f.path) != common) return std::nullopt;
  return common;
}

std::optional<CleanupSuggestion> duplicate_group_suggestion(const std::string& key, const std::vector<FileRecord>& files,
                                                            Positions group) {
  if (group.size() < 2) return std::nullopt;
  sort_group_files_newest_first(group, files, kGroupFiles);
  CleanupSuggestion s = rule_suggestion(
      "revision-" + key, "Similar files", "move", "Review related files for \"" + title_words(key) + "\"",
      "These names look like revisions, copies, or alternate versions of the same file.", copies(files, group));
  s.suggested_name = s.files.front().name;
  s.suggested_folder = common_parent_folder(s.files);
  return s;
}

std::vector<CleanupSuggestion> duplicate_suggestions(const std::vector<FileRecord>& files) {
  // keys in byte order; each group keeps the order of the input
  std::map<std::string, Positions> groups;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string key = name_tokens(files[i].name);
    if (key.size() < kShortestKey) continue;
    groups[std::move(key)].push_back(i);
  }
  std::vector<CleanupSuggestion> out;
  for (auto& [key, group] : groups)
    if (auto s = duplicate_group_suggestion(key, files, std::move(group))) out.push_back(std::move(*s));
  return out;
}

std::optional<CleanupSuggestion> select_stale_files(const std::vector<FileRecord>& files, std::int64_t now) {
  const std::int64_t cutoff = now - kStaleSeconds;
  Positions stale;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].modified_at.value_or(files[i].created_at.value_or(0)) < cutoff) stale.push_back(i);
  if (stale.empty()) return std::nullopt;
  sort_stale_files_oldest_first(stale, files, kStaleFiles);
  CleanupSuggestion s = rule_suggestion(
      "stale-files", "Stale files", "stash", "Review older files",
      "These files have not been modified in about 6 months or more. They may be candidates for archive review.",
      copies(files, stale));
  s.warning = "Veltrin will move these files to a recoverable stash folder, not permanently delete them.";
  s.suggested_folder = parent_folder_of(s.files.front().path);
  return s;
}

std::optional<CleanupSuggestion> select_large_files(const std::vector<FileRecord>& files) {
  Positions large;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].size_bytes >= kLargeFileBytes) large.push_back(i);
  if (large.empty()) return std::nullopt;
  sort_large_files_largest_first(large, files, kLargeFiles);
  CleanupSuggestion s = rule_suggestion(
      "large-files", "Large files", "move", "Review large files",
      "Large files can be useful to archive or move intentionally once you confirm they are no longer active.",
      copies(files, large));
  s.suggested_folder = common_parent_folder(s.files);
  return s;
}

std::vector<CleanupSuggestion> suggest_cleanups(const std::vector<FileRecord>& files, std::int64_t limit,
                                                std::int64_t now) {
  const auto cap = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, kMaxSuggestionLimit));
  std::vector<CleanupSuggestion> out = duplicate_suggestions(files);
  sort_suggestions_most_files_first(out);
  if (out.size() > cap) out.resize(cap);
  if (auto stale = select_stale_files(files, now)) out.push_back(std::move(*stale));
  if (auto large = select_large_files(files)) out.push_back(std::move(*large));
  if (out.size() > cap) out.resize(cap);
  return out;
}

Result<std::vector<CleanupSuggestion>> cleanup_suggestions(AppState& state, std::optional<std::int64_t> limit) {
  const std::int64_t wanted = limit.value_or(kDefaultSuggestionLimit);
  auto locked = state.lock();
  auto files = load_all_files(*locked);
  if (!files) return std::move(files).take_error();
  return suggest_cleanups(*files, wanted, unix_now());
}

}  // namespace veltrin
