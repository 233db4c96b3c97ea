#pragma once
// Reading records from JSON values: by keys from an object, by position from an
// array, with one reason for the first fault found.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/json_value.h"
#include "records/records.h"

namespace veltrin {

// "invalid type: {what was found}, expected {expected}" (with the text position when read from text)
Error type_error(JsonRef value, std::string_view expected);
std::string describe_found(JsonRef value);

// Field rules.
Result<std::string> read_text(JsonRef v);
Result<std::optional<std::string>> read_optional_text(JsonRef v);
Result<std::int64_t> read_i64(JsonRef v);
Result<std::optional<std::int64_t>> read_optional_i64(JsonRef v);
Result<std::uint64_t> read_u64(JsonRef v);
Result<std::vector<std::string>> read_text_list(JsonRef v);
Result<std::optional<std::vector<std::string>>> read_optional_text_list(JsonRef v);
Result<std::vector<std::uint64_t>> read_u64_list(JsonRef v);

template <class T, class ReadElement>
Result<std::vector<T>> read_list(JsonRef v, ReadElement read_element) {
  if (v.kind() != JsonKind::Array) return type_error(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto item = read_element(v.at(i));
    if (!item) return std::move(item).take_error();
    out.push_back(std::move(*item));
  }
  return out;
}

// One field of a record: its key, whether an object must supply it, and how its value is stored.
template <class Rec>
struct FieldSpec {
  std::string_view key;
  bool required;
  Status (*read)(Rec& record, JsonRef value);
};

template <class Rec>
struct RecordSpec {
  std::string_view expected;     // "struct FileRecord"
  std::string_view length_text;  // "struct FileRecord with 9 elements"
  std::span<const FieldSpec<Rec>> fields;
};

// Stores the result of a field rule into a member.
template <auto Member, auto Rule>
Status store(auto& record, JsonRef value) {
  auto r = Rule(value);
  if (!r) return std::move(r).take_error();
  record.*Member = std::move(*r);
  return {};
}

template <class Rec>
Result<Rec> read_record(JsonRef v, const RecordSpec<Rec>& spec) {
  Rec record{};
  const auto& fields = spec.fields;
  if (v.kind() == JsonKind::Object) {
    std::vector<bool> seen(fields.size(), false);
    Status st = v.for_each_member([&](const std::string& key, JsonRef value, const std::string& key_pos) -> Status {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        // a repeated key can only survive in text; a parsed payload keeps the last one
        if (seen[i]) return fail("duplicate field `" + key + "`" + key_pos);
        seen[i] = true;
        return fields[i].read(record, value);
      }
      return {};
    });
    if (!st) return std::move(st).take_error();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i])
        return fail("missing field `" + std::string(fields[i].key) + "`" + v.position_suffix());
    }
    return record;
  }
  if (v.kind() == JsonKind::Array) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= n)
        return fail("invalid length " + std::to_string(n) + ", expected " + std::string(spec.length_text) +
                    v.position_suffix());
      if (auto st = fields[i].read(record, v.at(i)); !st) return std::move(st).take_error();
    }
    if (n > fields.size())
      return fail("invalid length " + std::to_string(n) + ", expected fewer elements in array" + v.position_suffix());
    return record;
  }
  return type_error(v, spec.expected);
}

// Reads a record from JSON text: keys in text order, repeated fields refused, nothing but
// white space after the value.
template <class Rec>
Result<Rec> read_record_text(std::string_view text, const RecordSpec<Rec>& spec) {
  auto parsed = parse_json_text(text);
  if (!parsed) return std::move(parsed).take_error();
  return read_record(JsonRef(*parsed), spec);
}

Result<FileRecord> file_record_from_value(JsonRef v);
Result<FileRecord> file_record_from_array(JsonRef v);
Result<std::vector<FileRecord>> file_record_list_from_value(JsonRef v);
Result<SearchRequest> search_request_from_value(JsonRef v);
Result<SearchRequest> search_request_from_array(JsonRef v);
Result<CleanupSuggestion> cleanup_suggestion_from_value(JsonRef v);
Result<CleanupSuggestion> cleanup_suggestion_from_array(JsonRef v);
Result<SearchInterpretation> search_interpretation_from_value(JsonRef v);
Result<SearchInterpretation> search_interpretation_from_text(std::string_view text);
Result<AiSuggestionSet> ai_suggestion_set_from_text(std::string_view text);

// The record's field index for a key, by exact comparison; nothing for any other key.
std::optional<std::size_t> file_record_field(std::string_view key);
std::optional<std::size_t> search_request_field(std::string_view key);
std::optional<std::size_t> cleanup_suggestion_field(std::string_view key);

}  // namespace veltrin
