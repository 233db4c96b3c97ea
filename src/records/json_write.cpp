#include "records/json_write.h"

#include <charconv>

#include "base/text.h"

namespace veltrin {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escaped_char(std::string& out, char ch) {
  const auto c = static_cast<unsigned char>(ch);
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default:
      if (c < 0x20) {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += ch;
      }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Valid text takes the plain byte-by-byte path; only text that fails is_valid_utf8 is walked
  // character by character.
  if (is_valid_utf8(text)) {
    for (const char ch : text) append_escaped_char(out, ch);
  } else {
    // A path holds the system's bytes: each byte that is not part of a UTF-8 character
    // travels as the lone surrogate U+DC00 + byte, which the page keeps as it is and the
    // reader turns back into that byte.
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t n = utf8_char_length(text, i);
      if (n == 0) {
        const auto c = static_cast<unsigned char>(text[i++]);
        out += "\\udc";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        continue;
      }
      for (const std::size_t end = i + n; i < end; ++i) append_escaped_char(out, text[i]);
    }
  }
  out += '"';
}

namespace {
template <class Int>
void append_integer(std::string& out, Int value) {
  // 24 bytes hold any 64-bit integer: the longest, -9223372036854775808, has 20 characters.
  // to_chars writes no terminator, so res.ptr marks the end.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}
}  // namespace

// Writes a comma before every key but the first, then the quoted key and a colon, and returns the
// buffer. The caller must append exactly one value before the next field, or the object text is
// malformed.
std::string& ObjectWriter::raw_field(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  append_json_string(out_, key);
  out_ += ':';
  return out_;
}

ObjectWriter& ObjectWriter::field(std::string_view key, std::int64_t value) {
  append_integer(raw_field(key), value);
  return *this;
}
ObjectWriter& ObjectWriter::field(std::string_view key, std::uint64_t value) {
  append_integer(raw_field(key), value);
  return *this;
}
ObjectWriter& ObjectWriter::field(std::string_view key, std::string_view value) {
  append_json_string(raw_field(key), value);
  return *this;
}
// An empty optional is written as null, so the key is present either way.
ObjectWriter& ObjectWriter::field(std::string_view key, const std::optional<std::int64_t>& value) {
  if (value) return field(key, *value);
  raw_field(key) += "null";
  return *this;
}
ObjectWriter& ObjectWriter::field(std::string_view key, const std::optional<std::string>& value) {
  if (value) return field(key, std::string_view(*value));
  raw_field(key) += "null";
  return *this;
}

void text_to_json(std::string& out, const std::string& text) { append_json_string(out, text); }

void file_record_to_json(std::string& out, const FileRecord& r) {
  ObjectWriter(out)
      .field("id", r.id)
      .field("path", r.path)
      .field("name", r.name)
      .field("extension", r.extension)
      .field("size_bytes", r.size_bytes)
      .field("created_at", r.created_at)
      .field("modified_at", r.modified_at)
      .field("indexed_at", r.indexed_at)
      .field("source_root", r.source_root)
      .end();
}

void scan_root_to_json(std::string& out, const ScanRoot& r) {
  ObjectWriter(out).field("id", r.id).field("path", r.path).field("added_at", r.added_at).end();
}

void folder_child_to_json(std::string& out, const FolderChild& r) {
  ObjectWriter(out).field("path", r.path).field("name", r.name).field("file_count", r.file_count).end();
}

void cleanup_suggestion_to_json(std::string& out, const CleanupSuggestion& r) {
  ObjectWriter w(out);
  w.field("id", r.id)
      .field("kind", r.kind)
      .field("action", r.action)
      .field("title", r.title)
      .field("reason", r.reason)
      .field("suggested_name", r.suggested_name)
      .field("suggested_folder", r.suggested_folder)
      .field("warning", r.warning);
  // The list goes after the fixed fields and is written through raw_field, so it takes its place
  // in the same comma sequence.
  list_to_json(w.raw_field("files"), r.files, file_record_to_json);
  w.end();
}

void organization_action_file_to_json(std::string& out, const OrganizationActionFile& r) {
  ObjectWriter(out).field("original_path", r.original_path).field("new_path", r.new_path).end();
}

void organization_action_to_json(std::string& out, const OrganizationAction& r) {
  ObjectWriter w(out);
  w.field("id", r.id)
      .field("action_type", r.action_type)
      .field("title", r.title)
      .field("remark", r.remark)
      .field("created_at", r.created_at)
      .field("reverted_at", r.reverted_at);
  list_to_json(w.raw_field("files"), r.files, organization_action_file_to_json);
  w.end();
}

void scan_summary_to_json(std::string& out, const ScanSummary& r) {
  ObjectWriter w(out);
  w.field("scanned_files", r.scanned_files).field("skipped_files", r.skipped_files);
  list_to_json(w.raw_field("errors"), r.errors, text_to_json);
  w.end();
}

void dashboard_stats_to_json(std::string& out, const DashboardStats& r) {
  ObjectWriter(out)
      .field("folder_count", r.folder_count)
      .field("file_count", r.file_count)
      .field("latest_indexed_at", r.latest_indexed_at)
      .field("total_size_bytes", r.total_size_bytes)
      .end();
}

void search_interpretation_to_json(std::string& out, const SearchInterpretation& r) {
  ObjectWriter w(out);
  w.field("keywords", r.keywords);
  list_to_json(w.raw_field("extensions"), r.extensions, text_to_json);
  w.field("rough_time", r.rough_time).end();
}

}  // namespace veltrin
