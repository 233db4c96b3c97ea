/*
 * Reads JSON values into the program's records and primitives. Errors take fixed forms, "invalid
 * type: …, expected …" or "invalid value: integer `…`, expected …", followed by the value's
 * position suffix. Each record is described by a RecordShape: a table of FieldShape rows that give
 * the key, whether the key is required, and a store function that reads the value with one of the
 * read_* helpers into a member. The generic read_record, read_list and read_record_text take these
 * tables. The *_from_array variants accept only the array form, and the *_field functions give a
 * key's index in a record's table.
 */
#include "records/json_read.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"

namespace veltrin {
namespace {

// Formats a double for error text. NaN and the infinities are spelled out; other values use
// to_chars' shortest form, with ".0" added when the result would read as an integer. For example,
// 3.0 prints "3.0" and 1e20 prints "1e+20".
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string quoted_debug(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Used when the value has the right JSON kind but its number does not fit the target type.
Error invalid_value(JsonRef v, const std::string& integer, std::string_view expected) {
  return fail("invalid value: integer `" + integer + "`, expected " + std::string(expected) + v.position_suffix());
}

}  // namespace

// Names what was found, for a type error. Strings are cut to kMaxQuotedBytes at a character
// boundary, and "…" is appended when anything was cut. The final return runs only if kind() yields
// a value outside the listed cases.
std::string describe_found(JsonRef v) {
  switch (v.kind()) {
    case JsonKind::Null: return "null";
    case JsonKind::Bool: return std::string("boolean `") + (v.boolean() ? "true" : "false") + "`";
    case JsonKind::Int: return "integer `" + std::to_string(v.int_value()) + "`";
    case JsonKind::UInt: return "integer `" + std::to_string(v.uint_value()) + "`";
    case JsonKind::Float: return "floating point `" + float_text(v.float_value()) + "`";
    case JsonKind::String: {
      // a whole answer's worth of text in the wrong place would drown the notice
      const std::string_view quoted = cut_at_char_boundary(v.string(), kMaxQuotedBytes);
      return "string " + quoted_debug(quoted) + (quoted.size() < v.string().size() ? "…" : "");
    }
    case JsonKind::Array: return "sequence";
    case JsonKind::Object: return "map";
    case JsonKind::Unfinished: return "an unfinished value";
  }
  return "null";
}

// An unfinished value is reported through unfinished_error rather than as a wrong type. Example:
// reading 5 where a string is expected gives "invalid type: integer `5`, expected a string" plus
// the position suffix.
Error type_error(JsonRef v, std::string_view expected) {
  if (v.kind() == JsonKind::Unfinished) return unfinished_error(v);
  return fail("invalid type: " + describe_found(v) + ", expected " + std::string(expected) + v.position_suffix());
}

Result<std::string> read_text(JsonRef v) {
  if (v.kind() != JsonKind::String) return type_error(v, "a string");
  return v.string();
}

// JSON null reads as an empty optional; any other value that is not a string is a type error.
Result<std::optional<std::string>> read_optional_text(JsonRef v) {
  if (v.kind() == JsonKind::Null) return std::optional<std::string>();
  auto t = read_text(v);
  if (!t) return std::move(t).take_error();
  return std::optional<std::string>(std::move(*t));
}

// Accepts both integer kinds. An unsigned value above 9223372036854775807 is an invalid value, and
// floats, even whole ones like 2.0, are type errors.
Result<std::int64_t> read_i64(JsonRef v) {
  switch (v.kind()) {
    case JsonKind::Int: return v.int_value();
    case JsonKind::UInt:
      if (v.uint_value() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return invalid_value(v, std::to_string(v.uint_value()), "i64");
      return static_cast<std::int64_t>(v.uint_value());
    default: return type_error(v, "i64");
  }
}

Result<std::optional<std::int64_t>> read_optional_i64(JsonRef v) {
  if (v.kind() == JsonKind::Null) return std::optional<std::int64_t>();
  auto n = read_i64(v);
  if (!n) return std::move(n).take_error();
  return std::optional<std::int64_t>(*n);
}

// Mirrors read_i64: a negative signed integer such as -1 gives "invalid value: integer `-1`,
// expected u64", and floats are type errors.
Result<std::uint64_t> read_u64(JsonRef v) {
  switch (v.kind()) {
    case JsonKind::UInt: return v.uint_value();
    case JsonKind::Int:
      if (v.int_value() < 0) return invalid_value(v, std::to_string(v.int_value()), "u64");
      return static_cast<std::uint64_t>(v.int_value());
    default: return type_error(v, "u64");
  }
}

Result<std::vector<std::string>> read_text_list(JsonRef v) { return read_list<std::string>(v, read_text); }

Result<std::optional<std::vector<std::string>>> read_optional_text_list(JsonRef v) {
  if (v.kind() == JsonKind::Null) return std::optional<std::vector<std::string>>();
  auto list = read_text_list(v);
  if (!list) return std::move(list).take_error();
  return std::optional<std::vector<std::string>>(std::move(*list));
}

Result<std::vector<std::uint64_t>> read_u64_list(JsonRef v) { return read_list<std::uint64_t>(v, read_u64); }

namespace {

using FR = FileRecord;
// Each row gives the key, whether it is required, and the reader that stores the member. Only
// created_at and modified_at may be absent or null. The "9 elements" text in kFileRecord, the
// array size and the rows must change together.
constexpr std::array<FieldShape<FR>, 9> kFileRecordFields{{
    {"id", true, store<&FR::id, read_i64>},
    {"path", true, store<&FR::path, read_text>},
    {"name", true, store<&FR::name, read_text>},
    {"extension", true, store<&FR::extension, read_text>},
    {"size_bytes", true, store<&FR::size_bytes, read_i64>},
    {"created_at", false, store<&FR::created_at, read_optional_i64>},
    {"modified_at", false, store<&FR::modified_at, read_optional_i64>},
    {"indexed_at", true, store<&FR::indexed_at, read_i64>},
    {"source_root", true, store<&FR::source_root, read_text>},
}};
constexpr RecordShape<FR> kFileRecord{"struct FileRecord", "struct FileRecord with 9 elements", kFileRecordFields};

using SR = SearchRequest;
// No field is marked required, and every reader here accepts null.
constexpr std::array<FieldShape<SR>, 9> kSearchRequestFields{{
    {"keywords", false, store<&SR::keywords, read_optional_text>},
    {"description", false, store<&SR::description, read_optional_text>},
    {"extensions", false, store<&SR::extensions, read_optional_text_list>},
    {"extension", false, store<&SR::extension, read_optional_text>},
    {"folder_path", false, store<&SR::folder_path, read_optional_text>},
    {"rough_time", false, store<&SR::rough_time, read_optional_text>},
    {"date_from", false, store<&SR::date_from, read_optional_i64>},
    {"date_to", false, store<&SR::date_to, read_optional_i64>},
    {"limit", false, store<&SR::limit, read_optional_i64>},
}};
constexpr RecordShape<SR> kSearchRequest{"struct SearchRequest", "struct SearchRequest with 9 elements",
                                        kSearchRequestFields};

using CS = CleanupSuggestion;
// files is read as a nested list through file_record_list_from_value, which is defined further
// down in this file.
constexpr std::array<FieldShape<CS>, 9> kCleanupSuggestionFields{{
    {"id", true, store<&CS::id, read_text>},
    {"kind", true, store<&CS::kind, read_text>},
    {"action", true, store<&CS::action, read_text>},
    {"title", true, store<&CS::title, read_text>},
    {"reason", true, store<&CS::reason, read_text>},
    {"suggested_name", false, store<&CS::suggested_name, read_optional_text>},
    {"suggested_folder", false, store<&CS::suggested_folder, read_optional_text>},
    {"warning", false, store<&CS::warning, read_optional_text>},
    {"files", true, store<&CS::files, file_record_list_from_value>},
}};
constexpr RecordShape<CS> kCleanupSuggestion{"struct CleanupSuggestion", "struct CleanupSuggestion with 9 elements",
                                            kCleanupSuggestionFields};

using SI = SearchInterpretation;
// Only extensions is required, and it must be a list of strings rather than null.
constexpr std::array<FieldShape<SI>, 3> kSearchInterpretationFields{{
    {"keywords", false, store<&SI::keywords, read_optional_text>},
    {"extensions", true, store<&SI::extensions, read_text_list>},
    {"rough_time", false, store<&SI::rough_time, read_optional_text>},
}};
constexpr RecordShape<SI> kSearchInterpretation{"struct SearchInterpretation",
                                               "struct SearchInterpretation with 3 elements",
                                               kSearchInterpretationFields};

using AS = AiSuggestion;
// file_indices are read as u64, so a negative index is rejected as an invalid value.
constexpr std::array<FieldShape<AS>, 8> kAiSuggestionFields{{
    {"kind", true, store<&AS::kind, read_text>},
    {"action", true, store<&AS::action, read_text>},
    {"title", true, store<&AS::title, read_text>},
    {"reason", true, store<&AS::reason, read_text>},
    {"suggested_name", false, store<&AS::suggested_name, read_optional_text>},
    {"suggested_folder", false, store<&AS::suggested_folder, read_optional_text>},
    {"warning", false, store<&AS::warning, read_optional_text>},
    {"file_indices", true, store<&AS::file_indices, read_u64_list>},
}};
constexpr RecordShape<AS> kAiSuggestion{"struct AiSuggestion", "struct AiSuggestion with 8 elements",
                                       kAiSuggestionFields};

// Each element of the suggestions list is read with the kAiSuggestion table.
Result<AiSuggestion> ai_suggestion_from_value(JsonRef v) { return read_record(v, kAiSuggestion); }
Result<std::vector<AiSuggestion>> ai_suggestion_list_from_value(JsonRef v) {
  return read_list<AiSuggestion>(v, ai_suggestion_from_value);
}

constexpr std::array<FieldShape<AiSuggestionSet>, 1> kAiSuggestionSetFields{{
    {"suggestions", true, store<&AiSuggestionSet::suggestions, ai_suggestion_list_from_value>},
}};
// AiSuggestionSet and SearchInterpretation are the only records read from raw text, through
// read_record_text below.
constexpr RecordShape<AiSuggestionSet> kAiSuggestionSet{"struct AiSuggestionSet", "struct AiSuggestionSet with 1 element",
                                           kAiSuggestionSetFields};

// Works like read_record but refuses any kind other than an array with a type error that names the
// shape's expected text, such as "struct FileRecord with 9 elements".
template <class Rec>
Result<Rec> read_array_only(JsonRef v, const RecordShape<Rec>& shape) {
  if (v.kind() != JsonKind::Array) return type_error(v, shape.expected);
  return read_record(v, shape);
}

// Searches the table linearly and returns the row index of the key, or nullopt for an unknown key.
// Reordering the table rows changes these indices.
template <class Rec>
std::optional<std::size_t> field_index(const RecordShape<Rec>& shape, std::string_view key) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i)
    if (shape.fields[i].key == key) return i;
  return std::nullopt;
}

}  // namespace

Result<FileRecord> file_record_from_value(JsonRef v) { return read_record(v, kFileRecord); }
Result<FileRecord> file_record_from_array(JsonRef v) { return read_array_only(v, kFileRecord); }
Result<std::vector<FileRecord>> file_record_list_from_value(JsonRef v) {
  return read_list<FileRecord>(v, file_record_from_value);
}
Result<SearchRequest> search_request_from_value(JsonRef v) { return read_record(v, kSearchRequest); }
Result<SearchRequest> search_request_from_array(JsonRef v) { return read_array_only(v, kSearchRequest); }
Result<CleanupSuggestion> cleanup_suggestion_from_value(JsonRef v) { return read_record(v, kCleanupSuggestion); }
Result<CleanupSuggestion> cleanup_suggestion_from_array(JsonRef v) {
  return read_array_only(v, kCleanupSuggestion);
}
Result<SearchInterpretation> search_interpretation_from_value(JsonRef v) {
  return read_record(v, kSearchInterpretation);
}
Result<SearchInterpretation> search_interpretation_from_text(std::string_view text) {
  return read_record_text(text, kSearchInterpretation);
}
Result<AiSuggestionSet> ai_suggestion_set_from_text(std::string_view text) {
  return read_record_text(text, kAiSuggestionSet);
}

// Indices are positions in the tables above: file_record_field("name") is 2, and an unknown key
// gives nullopt.
std::optional<std::size_t> file_record_field(std::string_view key) { return field_index(kFileRecord, key); }
std::optional<std::size_t> search_request_field(std::string_view key) { return field_index(kSearchRequest, key); }
std::optional<std::size_t> cleanup_suggestion_field(std::string_view key) {
  return field_index(kCleanupSuggestion, key);
}

}  // namespace veltrin
