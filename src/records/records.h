/*
 * Plain value records passed between the page's commands and the core: indexed files, search
 * requests and how a search was read, AI cleanup proposals and the cleanup suggestions built from
 * them, scan roots and scan results, dashboard totals, folder listings, and logged organization
 * actions with their file moves. Each type declares a defaulted equality that compares every field
 * in order, so two records are equal only when all fields agree, including whether each optional
 * field is present. The types hold no references or pointers, so they copy and move as whole
 * values.
 */
#pragma once
// The plain value types that cross the command surface.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrin {

struct FileRecord {
  std::int64_t id = 0;
  std::string path;
  std::string name;
  std::string extension;
  std::int64_t size_bytes = 0;
  // Absent timestamps stay distinct from zero, and the JSON writer prints null for them.
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> modified_at;
  std::int64_t indexed_at = 0;
  std::string source_root;
  bool operator==(const FileRecord&) const = default;
};

struct SearchRequest {
  std::optional<std::string> keywords;
  std::optional<std::string> description;
  // A request may carry a list of extensions and a single extension. Each is optional, so a
  // request can carry either, both or neither.
  std::optional<std::vector<std::string>> extensions;
  std::optional<std::string> extension;
  std::optional<std::string> folder_path;
  std::optional<std::string> rough_time;
  std::optional<std::int64_t> date_from;
  std::optional<std::int64_t> date_to;
  std::optional<std::int64_t> limit;
  bool operator==(const SearchRequest&) const = default;
};

struct SearchInterpretation {
  std::optional<std::string> keywords;
  std::vector<std::string> extensions;
  std::optional<std::string> rough_time;
  bool operator==(const SearchInterpretation&) const = default;
};

// One proposal of an AI cleanup answer; `file_indices` are positions in the newest-first file list.
struct AiSuggestion {
  std::string kind;
  std::string action;
  std::string title;
  std::string reason;
  std::optional<std::string> suggested_name;
  std::optional<std::string> suggested_folder;
  std::optional<std::string> warning;
  // These are unsigned, so an index is never negative, but nothing here keeps it below the length
  // of the list.
  std::vector<std::uint64_t> file_indices;
  bool operator==(const AiSuggestion&) const = default;
};

struct AiSuggestionSet {
  std::vector<AiSuggestion> suggestions;
  bool operator==(const AiSuggestionSet&) const = default;
};

struct CleanupSuggestion {
  std::string id;
  std::string kind;
  std::string action;
  std::string title;
  std::string reason;
  std::optional<std::string> suggested_name;
  std::optional<std::string> suggested_folder;
  std::optional<std::string> warning;
  // These are whole file records, not indices, so the suggestion carries its files with it when
  // sent to the page.
  std::vector<FileRecord> files;
  bool operator==(const CleanupSuggestion&) const = default;
};

struct ScanRoot {
  std::int64_t id = 0;
  std::string path;
  std::int64_t added_at = 0;
  bool operator==(const ScanRoot&) const = default;
};

struct ScanSummary {
  std::uint64_t scanned_files = 0;
  std::uint64_t skipped_files = 0;
  std::vector<std::string> errors;
  bool operator==(const ScanSummary&) const = default;
};

struct DashboardStats {
  std::int64_t folder_count = 0;
  std::int64_t file_count = 0;
  std::optional<std::int64_t> latest_indexed_at;
  std::int64_t total_size_bytes = 0;
  bool operator==(const DashboardStats&) const = default;
};

struct FolderChild {
  std::string path;
  std::string name;
  std::int64_t file_count = 0;
  bool operator==(const FolderChild&) const = default;
};

struct OrganizationActionFile {
  std::string original_path;
  std::string new_path;
  bool operator==(const OrganizationActionFile&) const = default;
};

struct OrganizationAction {
  std::int64_t id = 0;
  std::string action_type;
  std::string title;
  std::optional<std::string> remark;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> reverted_at;
  std::vector<OrganizationActionFile> files;
  bool operator==(const OrganizationAction&) const = default;
};

// Records own their texts, so a copy is a full copy.
inline FileRecord clone_file_record(const FileRecord& file) { return file; }

}  // namespace veltrin
