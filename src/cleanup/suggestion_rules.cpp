/*
 * Turns indexed file records into clean-up suggestions in one streaming pass. CleanupRules hands
 * each record to three rules: SimilarNames groups files by the key name_tokens builds, StaleFiles
 * keeps files dated before a cut-off, and LargeFiles keeps files at or above a size floor. Each
 * group or rule holds its files in a FirstInOrder, which copies at most a fixed number of records.
 * Each take() works only on an rvalue and is meant to be called once, after the last offer;
 * CleanupRules::take then ranks, caps and merges the results.
 */
#include "cleanup/suggestion_rules.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>

#include "base/clock.h"
#include "base/text.h"
#include "base/path_text.h"
#include "file_index/file_store.h"

namespace veltrin {
namespace {

// name_tokens stops after this many significant words, so stems that differ only after the fifth
// such word share a key.
constexpr std::size_t kKeyWords = 5;
// SimilarNames skips shorter keys, so a key like "cat" forms no group; the length is counted in
// bytes, not characters.
constexpr std::size_t kShortestKey = 4;  // bytes
// How many files each suggestion lists: per name group, for stale files and for large files;
// FirstInOrder drops the rest.
constexpr std::size_t kGroupFiles = 6;
constexpr std::size_t kStaleFiles = 8;
constexpr std::size_t kLargeFiles = 6;

// Words that mark versions rather than content; they are left out of a key, so "Report copy 3
// (final)" keys as "report".
constexpr std::array<std::string_view, 9> kNoiseWords{"v",      "new",    "old",     "rev",     "copy",
                                                      "final",  "latest", "version", "revision"};

// A file with no modified time sorts as 0, the oldest possible, in the orders built on this.
std::int64_t modified_or_zero(const FileRecord& f) { return f.modified_at.value_or(0); }

// The part of the name before its last "."; ".profile" and ".." are their own stem.
std::string_view name_stem(std::string_view name) {
  // Without this case rfind would find the second dot at 1 and the stem would be ".".
  if (name == "..") return name;
  const auto dot = name.rfind('.');
  // "notes" has no dot and a leading dot is not a split point; otherwise the last dot splits, so
  // "a.tar.gz" gives "a.tar".
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Only ASCII letters and digits; name_tokens judges bytes from 0x80 up as whole decoded characters
// instead.
bool is_ascii_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The fixed fields of a rule's suggestion; none without files.
std::optional<CleanupSuggestion> rule_suggestion(std::string id, std::string kind, std::string action,
                                                 std::string title, std::string reason, std::vector<FileRecord> files) {
  if (files.empty()) return std::nullopt;
  CleanupSuggestion s;
  s.id = std::move(id);
  s.kind = std::move(kind);
  s.action = std::move(action);
  s.title = std::move(title);
  s.reason = std::move(reason);
  s.files = std::move(files);
  return s;
}

// The first `keep` files of a stable sort by one number (equal numbers keep the list order),
// built as the files arrive in list order.
class FirstInOrder {
 public:
  using SortKey = std::int64_t (*)(const FileRecord&);
  // keep is the longest the list may grow, key gives each file its number, and largest_first sorts
  // descending instead of ascending.
  FirstInOrder(std::size_t keep, SortKey key, bool largest_first)
      : keep_(keep), key_(key), largest_first_(largest_first) {}

  void offer(const FileRecord& file) {
    const std::int64_t key = key_(file);
    // A full list drops, without copying it, any file that does not sort strictly ahead of its
    // last entry. Example with keep 2, largest first, keys 5, 7, 7, 3: [5], then [7, 5], then the
    // second 7 beats 5 and goes after the first 7, giving [7, 7], then 3 is dropped.
    if (order_.size() == keep_ && !before(key, order_.back().key)) return;
    // after every kept file that is not behind it: a later file loses a tie
    const auto at = std::find_if(order_.begin(), order_.end(), [&](const Entry& e) { return before(key, e.key); }) -
                    order_.begin();
    // A new record goes at the end of records_; slots stay valid because records_ only grows or is
    // overwritten in place.
    std::size_t slot = records_.size();
    if (order_.size() < keep_) {
      records_.push_back(clone_file_record(file));
    } else {
      // The last file drops out and its record takes the new texts in the storage it has:
      // rows that arrive newest first replace the oldest-first list at every step.
      slot = order_.back().slot;
      order_.pop_back();
      records_[slot] = file;
    }
    // When the list was full, at is at most the index of the popped last entry, so it is still a
    // valid position and the size never exceeds keep.
    order_.insert(order_.begin() + at, Entry{key, slot});
  }

  // Moves the records out in sort order; the && qualifier allows the call only on an rvalue, after
  // which the object should not be offered more files.
  std::vector<FileRecord> take() && {
    std::vector<FileRecord> out;
    out.reserve(order_.size());
    for (const Entry& e : order_) out.push_back(std::move(records_[e.slot]));
    return out;
  }

 private:
  struct Entry {
    std::int64_t key;
    std::size_t slot;  // in records_
  };
  // Strict comparison, so equal keys are never before each other and ties keep their arrival
  // order.
  bool before(std::int64_t a, std::int64_t b) const { return largest_first_ ? a > b : a < b; }

  std::size_t keep_;
  SortKey key_;
  bool largest_first_;
  std::vector<Entry> order_;          // the kept files in sort order
  std::vector<FileRecord> records_;  // their records, in no order
};

std::int64_t size_of(const FileRecord& f) { return f.size_bytes; }

// The orders of the rules, each keeping as many files as its suggestion takes.
FirstInOrder sort_group_files_newest_first() { return {kGroupFiles, modified_or_zero, true}; }
FirstInOrder sort_stale_files_oldest_first() { return {kStaleFiles, modified_or_zero, false}; }
FirstInOrder sort_large_files_largest_first() { return {kLargeFiles, size_of, true}; }

// stable_sort leaves groups with equal file counts in the key byte order SimilarNames produced
// them in.
void sort_suggestions_most_files_first(std::vector<CleanupSuggestion>& suggestions) {
  std::stable_sort(suggestions.begin(), suggestions.end(), [](const CleanupSuggestion& a, const CleanupSuggestion& b) {
    return a.files.size() > b.files.size();
  });
}

class SimilarNames {
 public:
  void offer(const FileRecord& file) {
    // "Budget final.xlsx" and "budget_copy 2.pdf" both key as "budget" and so share a group.
    const std::string key = name_tokens(file.name);
    if (key.size() < kShortestKey) return;
    auto group = groups_.find(key);
    // A group is made on its first file, with its own newest-first FirstInOrder.
    if (group == groups_.end()) group = groups_.emplace(key, sort_group_files_newest_first()).first;
    group->second.offer(file);
  }

  std::vector<CleanupSuggestion> take() && {
    std::vector<CleanupSuggestion> out;
    for (auto& [key, group] : groups_)
      if (auto s = duplicate_group_suggestion(key, std::move(group).take())) out.push_back(std::move(*s));
    return out;
  }

 private:
  std::map<std::string, FirstInOrder, std::less<>> groups_;  // keys in byte order
};

class StaleFiles {
 public:
  // Set once, so every file is judged against the same instant.
  explicit StaleFiles(std::int64_t now) : cutoff_(now - kStaleSeconds) {}

  void offer(const FileRecord& file) {
    // The date is modified_at, else created_at, else 0; a file with neither time counts as stale
    // whenever now is later than kStaleSeconds.
    if (file.modified_at.value_or(file.created_at.value_or(0)) < cutoff_) kept_.offer(file);
  }

  std::optional<CleanupSuggestion> take() && {
    auto s = rule_suggestion(
        "stale-files", "Stale files", "stash", "Review older files",
        "These files have not been modified in about 6 months or more. They may be candidates for archive review.",
        std::move(kept_).take());
    // With no stale file there is nothing to annotate, so the empty optional goes back unchanged.
    if (!s) return s;
    s->warning = "Veltrin will move these files to a recoverable stash folder, not permanently delete them.";
    // The parent of the oldest kept file only, not a folder shared by all of them.
    s->suggested_folder = parent_folder(s->files.front().path);
    return s;
  }

 private:
  std::int64_t cutoff_;
  FirstInOrder kept_ = sort_stale_files_oldest_first();
};

class LargeFiles {
 public:
  void offer(const FileRecord& file) {
    // The floor is inclusive: a file of exactly 104,857,600 bytes counts.
    if (file.size_bytes >= kLargeFileBytes) kept_.offer(file);
  }

  std::optional<CleanupSuggestion> take() && {
    auto s = rule_suggestion(
        "large-files", "Large files", "move", "Review large files",
        "Large files can be useful to archive or move intentionally once you confirm they are no longer active.",
        std::move(kept_).take());
    // A folder is suggested only when every large file has the same parent.
    if (s) s->suggested_folder = common_parent_folder(s->files);
    return s;
  }

 private:
  FirstInOrder kept_ = sort_large_files_largest_first();
};

class CleanupRules {
 public:
  explicit CleanupRules(std::int64_t now) : stale_(now) {}

  void offer(const FileRecord& file) {
    // Each file goes to all three rules, so one file can appear in several suggestions.
    similar_.offer(file);
    stale_.offer(file);
    large_.offer(file);
  }

  std::vector<CleanupSuggestion> take(std::int64_t limit) && {
    // Limit 0 or below still allows one suggestion; 100 allows at most 30.
    const auto cap = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, kMaxSuggestionLimit));
    std::vector<CleanupSuggestion> out = std::move(similar_).take();
    // Name groups are ranked by file count and cut to cap first, so with cap 3 and five groups
    // only the three largest remain.
    sort_suggestions_most_files_first(out);
    if (out.size() > cap) out.resize(cap);
    // Stale and large suggestions are appended after the groups, so the second resize drops them
    // first: with cap 3 and three groups, neither survives.
    if (auto stale = std::move(stale_).take()) out.push_back(std::move(*stale));
    if (auto large = std::move(large_).take()) out.push_back(std::move(*large));
    if (out.size() > cap) out.resize(cap);
    return out;
  }

 private:
  SimilarNames similar_;
  StaleFiles stale_;
  LargeFiles large_;
};

}  // namespace

// The comparison is exact and case-sensitive; name_tokens passes lower-case words. "007" and
// "copy" are not significant, "v2" and "x" are.
bool is_significant_token(std::string_view word) {
  if (word.empty()) return false;
  if (std::find(kNoiseWords.begin(), kNoiseWords.end(), word) != kNoiseWords.end()) return false;
  return !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string name_tokens(std::string_view name) {
  // Lower-casing makes keys compare without regard to case; the extension never enters the key.
  const std::string lowered = to_lower(name_stem(name));
  std::string key;
  std::size_t words = 0;
  std::size_t pos = 0;
  // Each pass scans to the next word; the loop ends at the end of the text or after kKeyWords
  // significant words.
  while (pos < lowered.size() && words < kKeyWords) {
    // one word: a run of alphanumeric characters; everything else separates
    std::size_t start = pos, end = pos;
    bool in_word = false;
    while (pos < lowered.size()) {
      const char c = lowered[pos];
      std::size_t next = pos;
      // An ASCII byte advances next by one; otherwise next_char decodes one character at next and
      // moves next past it, as capitalize_word also relies on.
      const bool alnum = static_cast<unsigned char>(c) < 0x80 ? (++next, is_ascii_alphanumeric(c))
                                                              : is_alphanumeric(next_char(lowered, next));
      if (alnum && !in_word) {
        in_word = true;
        start = pos;
      }
      // The first non-word character after a word ends it; pos stays on that character for the
      // next pass.
      if (!alnum && in_word) break;
      pos = next;
      end = pos;
    }
    // Only separators remained, so there is no further word.
    if (!in_word) break;
    const std::string_view word = std::string_view(lowered).substr(start, end - start);
    // A skipped word does not count toward kKeyWords.
    if (!is_significant_token(word)) continue;
    if (!key.empty()) key += ' ';
    key += word;
    ++words;
  }
  return key;
}

// Only the first character is changed, through upper_char; the remaining bytes are kept as they
// are.
std::string capitalize_word(std::string_view word) {
  if (word.empty()) return {};
  std::size_t next = 0;
  const char32_t head = next_char(word, next);
  return upper_char(head) + std::string(word.substr(next));
}

// Splits on single spaces and skips empty pieces, so "old  notes" with a doubled space gives "Old
// Notes"; the loop ends once pos passes the end.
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

std::optional<std::string> common_parent_folder(const std::vector<FileRecord>& files) {
  if (files.empty()) return std::nullopt;
  std::optional<std::string> common = parent_folder(files.front().path);
  // If the first file has no parent, the files share no folder.
  if (!common) return std::nullopt;
  for (const FileRecord& f : files)
    if (parent_folder(f.path) != common) return std::nullopt;
  return common;
}

std::optional<CleanupSuggestion> duplicate_group_suggestion(const std::string& key, std::vector<FileRecord> kept) {
  if (kept.size() < 2) return std::nullopt;
  // The id is "revision-" plus the raw key, so distinct groups get distinct ids; key "budget plan"
  // gives the title Review related files for "Budget Plan".
  auto s = rule_suggestion("revision-" + key, "Similar files", "move",
                           "Review related files for \"" + title_words(key) + "\"",
                           "These names look like revisions, copies, or alternate versions of the same file.",
                           std::move(kept));
  // The group is sorted newest first, so this is the name of the most recently modified file.
  s->suggested_name = s->files.front().name;
  s->suggested_folder = common_parent_folder(s->files);
  return s;
}

std::vector<CleanupSuggestion> suggest_cleanups(const std::vector<FileRecord>& files, std::int64_t limit,
                                                std::int64_t now) {
  // The same rules as cleanup_suggestions over a given list and clock, so the result depends only
  // on the arguments.
  CleanupRules rules(now);
  for (const FileRecord& f : files) rules.offer(f);
  return std::move(rules).take(limit);
}

Result<std::vector<CleanupSuggestion>> cleanup_suggestions(AppState& state, std::optional<std::int64_t> limit) {
  // An absent limit means 8; the clamp in take still applies.
  const std::int64_t wanted = limit.value_or(kDefaultSuggestionLimit);
  // Held until return, through the whole read and rule pass; the clock is read after it, so every
  // file meets the same cut-off.
  auto locked = state.lock();
  CleanupRules rules(unix_now());
  // A read error discards whatever the rules gathered and returns only the error.
  if (auto st = for_each_file(*locked, [&](const FileRecord& f) { rules.offer(f); }); !st)
    return std::move(st).take_error();
  return std::move(rules).take(wanted);
}

}  // namespace veltrin
