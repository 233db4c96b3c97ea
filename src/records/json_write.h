#pragma once
// Compact JSON text for the records: declared field order, null for absent values,
// and only the escapes JSON requires.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace veltrin {

void append_json_string(std::string& out, std::string_view text);

// Writes one object's fields in the order they are given.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ObjectWriter& field(std::string_view key, std::int64_t value);
  ObjectWriter& field(std::string_view key, std::uint64_t value);
  ObjectWriter& field(std::string_view key, std::string_view value);
  ObjectWriter& field(std::string_view key, const std::string& value) { return field(key, std::string_view(value)); }
  ObjectWriter& field(std::string_view key, const char* value) { return field(key, std::string_view(value)); }
  ObjectWriter& field(std::string_view key, const std::optional<std::int64_t>& value);
  ObjectWriter& field(std::string_view key, const std::optional<std::string>& value);
  // Starts a field whose value the caller appends itself.
  std::string& raw_field(std::string_view key);
  void end() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

void file_record_to_json(std::string& out, const FileRecord& record);
void scan_root_to_json(std::string& out, const ScanRoot& record);
void folder_child_to_json(std::string& out, const FolderChild& record);
void cleanup_suggestion_to_json(std::string& out, const CleanupSuggestion& record);
void organization_action_to_json(std::string& out, const OrganizationAction& record);
void organization_action_file_to_json(std::string& out, const OrganizationActionFile& record);
void scan_summary_to_json(std::string& out, const ScanSummary& record);
void dashboard_stats_to_json(std::string& out, const DashboardStats& record);
void search_interpretation_to_json(std::string& out, const SearchInterpretation& record);
void text_to_json(std::string& out, const std::string& text);

template <class T, class Writer>
void list_to_json(std::string& out, const std::vector<T>& items, Writer write) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write(out, items[i]);
  }
  out += ']';
}

// The whole text of one value or list, as a command reply.
template <class T, class Writer>
std::string to_json_text(const T& value, Writer write) {
  std::string out;
  write(out, value);
  return out;
}
template <class T, class Writer>
std::string list_to_json_text(const std::vector<T>& items, Writer write) {
  std::string out;
  list_to_json(out, items, write);
  return out;
}

}  // namespace veltrin
