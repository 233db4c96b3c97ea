#pragma once
// AI-made organization proposals over the newest indexed files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai_exchange.h"
#include "base/result.h"
#include "records/records.h"
#include "store/app_state.h"

namespace veltrin {

inline constexpr std::size_t kAiSummaryLimit = 80;
// The most files one AI suggestion names: an answer that repeats an index without end must
// not copy a file record for each time.
inline constexpr std::size_t kMaxAiSuggestionFiles = 100;

// What the AI is told about one of the newest files.
struct AiFileSummary {
  std::uint64_t index = 0;
  std::string name;
  std::string extension;
  std::int64_t size_bytes = 0;
  std::optional<std::int64_t> modified_at;
  std::string folder;  // the parent folder's text, empty when there is none
  bool operator==(const AiFileSummary&) const = default;
};

// The body of the service request.
struct AiSuggestionRequest {
  std::vector<AiFileSummary> files;
  std::uint64_t limit = 0;
};

void ai_file_summary_to_json(std::string& out, const AiFileSummary& summary);
void ai_suggestion_request_to_json(std::string& out, const AiSuggestionRequest& request);

// Reads every indexed file under the lock, releases it, then asks the AI; an empty index
// asks nothing.
Result<std::vector<CleanupSuggestion>> ai_cleanup_suggestions(AppState& state, std::optional<std::int64_t> limit,
                                                              const AiExchangeOptions& options = {});

// The wanted number of proposals: 8 by default, else the limit brought into 1 to 12.
std::uint64_t ai_suggestion_count(std::optional<std::int64_t> limit);

// The first 80 files as summaries, and the same as free JSON objects for the prompt.
std::vector<AiFileSummary> collect_file_summaries(const std::vector<FileRecord>& files);
nlohmann::json collect_file_summary_values(const std::vector<FileRecord>& files);

// The proposals in answer order, each with its position, until n are kept.
std::vector<CleanupSuggestion> collect_ai_cleanup_suggestions(const std::vector<AiSuggestion>& suggestions,
                                                              const std::vector<FileRecord>& files, std::uint64_t n);
// Nothing when none of the proposal's indices names a file.
std::optional<CleanupSuggestion> ai_suggestion_to_cleanup(const AiSuggestion& suggestion, std::uint64_t position,
                                                          const std::vector<FileRecord>& files);
// The files in index order, repeats included, indices past the list passed over; at most
// kMaxAiSuggestionFiles of them.
std::vector<FileRecord> files_for_indices(const std::vector<std::uint64_t>& indices,
                                          const std::vector<FileRecord>& files);

}  // namespace veltrin
