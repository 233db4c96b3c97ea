/*
 * Builds AI cleanup proposals from the indexed files. The files are loaded under the state lock
 * and the first kAiSummaryLimit of them are summarized. The request goes through ask_ai, either as
 * a compact service body or, on the OpenAI road, as a prompt with a JSON schema. The answer is
 * read as an AiSuggestionSet, and each proposal's file indices are mapped back onto that same
 * loaded list, so an index only has meaning against the list the summaries were built from.
 */
#include "ai/ai_cleanup.h"

#include <algorithm>

#include "ai/ai_request.h"
#include "base/text.h"
#include "cleanup/action_kind.h"
#include "file_index/file_store.h"
#include "base/path_text.h"
#include "records/json_read.h"
#include "records/json_write.h"

namespace veltrin {
namespace {

using json = nlohmann::json;

constexpr std::uint64_t kDefaultSuggestionCount = 8;
constexpr std::int64_t kMaxSuggestionCount = 12;

constexpr std::string_view kSystemText =
    "You help non-technical civil engineering users reorganize local files. Return clear user-approved suggestions "
    "with an action of move, rename, or stash. Use stash instead of delete. Suggest target folders that are "
    "practical and based on existing folder paths when possible. Use only the provided file indices.";
constexpr std::string_view kUserTextHead = "Review these indexed local files and suggest at most ";
constexpr std::string_view kUserTextMiddle =
    " organization actions. Prefer suggestions like move related files into an existing project folder, rename "
    "unclear single files, or stash probable temporary/old duplicates. For stash actions, explain that Veltrin will "
    "move files to a recoverable Veltrin stash folder, not permanently delete them. Return only JSON matching the "
    "schema.";

// The schema the OpenAI answer must match. Every item carries all eight fields, with null where
// there is no value, and 1 to 8 non-negative file indices. The list is capped at n items, the same
// count the prompt text names.
json suggestions_schema(std::uint64_t n) {
  const json nullable_text = {{"type", json::array({"string", "null"})}};
  const json text = {{"type", "string"}};
  const json item = {
      {"type", "object"},
      {"additionalProperties", false},
      {"properties",
       {{"kind", text},
        {"action", {{"type", "string"}, {"enum", json::array({"move", "rename", "stash"})}}},
        {"title", text},
        {"reason", text},
        {"suggested_name", nullable_text},
        {"suggested_folder", nullable_text},
        {"warning", nullable_text},
        {"file_indices",
         {{"type", "array"},
          {"items", {{"type", "integer"}, {"minimum", 0}}},
          {"minItems", 1},
          {"maxItems", 8}}}}},
      {"required", json::array({"kind", "action", "title", "reason", "suggested_name", "suggested_folder",
                                "warning", "file_indices"})},
  };
  return {
      {"type", "object"},
      {"additionalProperties", false},
      {"required", json::array({"suggestions"})},
      {"properties", {{"suggestions", {{"type", "array"}, {"maxItems", n}, {"items", item}}}}},
  };
}

// Reached only through the AiQuestion callback, so the file list is rendered as indented JSON only
// on the OpenAI road; if writing it fails, the request ends with that error.
Result<OpenAiPrompt> suggestions_prompt(const std::vector<FileRecord>& files, std::uint64_t n) {
  auto file_list = write_free_json(collect_file_summary_values(files), 2);
  if (!file_list) return std::move(file_list).take_error();
  std::string user_text(kUserTextHead);
  user_text += std::to_string(n);
  user_text += kUserTextMiddle;
  user_text += "\n\nFiles:\n";
  user_text += *file_list;
  return OpenAiPrompt{std::string(kSystemText), std::move(user_text), "cleanup_suggestions", suggestions_schema(n)};
}

// Both summary builders use this bound, so the service body and the prompt list the same first
// files under the same indices.
std::size_t summary_count(const std::vector<FileRecord>& files) { return std::min(files.size(), kAiSummaryLimit); }

// A path with no parent gives an empty folder text.
std::string folder_of(const std::string& path) { return std::string(parent_text_or_empty(path).value_or("")); }

}  // namespace

void ai_file_summary_to_json(std::string& out, const AiFileSummary& s) {
  ObjectWriter(out)
      .field("index", s.index)
      .field("name", s.name)
      .field("extension", s.extension)
      .field("size_bytes", s.size_bytes)
      .field("modified_at", s.modified_at)
      .field("folder", s.folder)
      .end();
}

void ai_suggestion_request_to_json(std::string& out, const AiSuggestionRequest& request) {
  ObjectWriter writer(out);
  list_to_json(writer.raw_field("files"), request.files, ai_file_summary_to_json);
  writer.field("limit", request.limit).end();
}

std::uint64_t ai_suggestion_count(std::optional<std::int64_t> limit) {
  if (!limit) return kDefaultSuggestionCount;
  // The clamp works on the signed value, so a negative limit never wraps to a huge count. Example:
  // 0 or -5 gives 1, 50 gives 12, and 5 stays 5.
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(*limit, 1, kMaxSuggestionCount));
}

std::vector<AiFileSummary> collect_file_summaries(const std::vector<FileRecord>& files) {
  std::vector<AiFileSummary> out;
  out.reserve(summary_count(files));
  for (std::size_t i = 0; i < summary_count(files); ++i) {
    const FileRecord& f = files[i];
    out.push_back({i, f.name, f.extension, f.size_bytes, f.modified_at, folder_of(f.path)});
  }
  return out;
}

// Holds the same entries as collect_file_summaries, but names and folders are forced to valid
// UTF-8 and a missing modified_at is written as an explicit null.
json collect_file_summary_values(const std::vector<FileRecord>& files) {
  json out = json::array();
  for (std::size_t i = 0; i < summary_count(files); ++i) {
    const FileRecord& f = files[i];
    out.push_back({{"index", i},
                   // The prompt is text for the model, which gets U+FFFD for bytes that are not UTF-8.
                   {"name", to_valid_utf8(f.name)},
                   {"extension", f.extension},
                   {"size_bytes", f.size_bytes},
                   {"modified_at", f.modified_at ? json(*f.modified_at) : json(nullptr)},
                   {"folder", to_valid_utf8(folder_of(f.path))}});
  }
  return out;
}

std::vector<FileRecord> files_for_indices(const std::vector<std::uint64_t>& indices,
                                          const std::vector<FileRecord>& files) {
  std::vector<FileRecord> out;
  for (const std::uint64_t index : indices) {
    // The cap is checked before each index, so a long answer copies at most kMaxAiSuggestionFiles
    // records. Example: {3, 3, 99} over 10 files gives file 3 twice, and 99 is skipped without
    // counting.
    if (out.size() == kMaxAiSuggestionFiles) break;
    if (index < files.size()) out.push_back(clone_file_record(files[index]));
  }
  return out;
}

std::optional<CleanupSuggestion> ai_suggestion_to_cleanup(const AiSuggestion& s, std::uint64_t position,
                                                          const std::vector<FileRecord>& files) {
  std::vector<FileRecord> named = files_for_indices(s.file_indices, files);
  if (named.empty()) return std::nullopt;
  // The id is "ai-" plus the answer position, so the third proposal is "ai-2" even when the first
  // was dropped. The kind gets an "AI: " prefix and the action text passes through
  // normalize_action.
  return CleanupSuggestion{"ai-" + std::to_string(position), "AI: " + s.kind, normalize_action(s.action),
                           s.title, s.reason, s.suggested_name, s.suggested_folder, s.warning, std::move(named)};
}

std::vector<CleanupSuggestion> collect_ai_cleanup_suggestions(const std::vector<AiSuggestion>& suggestions,
                                                              const std::vector<FileRecord>& files, std::uint64_t n) {
  std::vector<CleanupSuggestion> out;
  // A dropped proposal keeps its position, so ids follow the answer's order.
  for (std::size_t position = 0; position < suggestions.size() && out.size() < n; ++position) {
    if (auto kept = ai_suggestion_to_cleanup(suggestions[position], position, files)) out.push_back(std::move(*kept));
  }
  return out;
}

Result<std::vector<CleanupSuggestion>> ai_cleanup_suggestions(AppState& state, std::optional<std::int64_t> limit,
                                                              const AiExchangeOptions& options) {
  std::vector<FileRecord> files;
  std::vector<AiFileSummary> summaries;
  {
    // Loading and summarizing share this scope, so both see one file list; the answer's indices
    // later refer to this snapshot and not to the store.
    auto locked = state.lock();
    auto loaded = load_all_files(*locked);
    if (!loaded) return std::move(loaded).take_error();
    files = std::move(*loaded);
    summaries = collect_file_summaries(files);
  }  // never held during the exchange
  // An empty index returns no proposals without reading settings or sending anything, so no back
  // end needs to be configured for it.
  if (files.empty()) return std::vector<CleanupSuggestion>{};

  const std::uint64_t n = ai_suggestion_count(limit);
  std::string service_body;
  ai_suggestion_request_to_json(service_body, AiSuggestionRequest{std::move(summaries), n});
  // Captures files and n by reference; ask_ai calls it, if at all, before this function returns,
  // so both are still alive.
  const AiQuestion question{"/ai/organization/suggestions", std::move(service_body),
                            [&] { return suggestions_prompt(files, n); }};
  auto answer = ask_ai(question, options);
  if (!answer) return std::move(answer).take_error();
  // Both roads use the same parser for the answer text; only the failure prefix differs.
  auto set = read_ai_answer<AiSuggestionSet>(*answer, ai_suggestion_set_from_text,
                                             "Could not parse AI suggestions: ");
  if (!set) return std::move(set).take_error();
  // Indices are resolved against files, the list the summaries came from, and the count is capped
  // at n again in case the answer held more.
  return collect_ai_cleanup_suggestions(set->suggestions, files, n);
}

}  // namespace veltrin
