#include "records/free_json.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"

namespace veltrin {
namespace {

using json = nlohmann::json;

// A parse error quotes the token it stopped in, which may be a whole unfinished string of
// the reply; only its start is kept.
constexpr std::size_t kTokenExcerpt = 32;

std::string error_with_excerpt(std::string text, const std::string& token) {
  if (token.size() <= kTokenExcerpt) return text;
  const std::size_t at = text.find(token);
  if (at == std::string::npos) return text;
  return text.replace(at, token.size(), std::string(cut_at_char_boundary(token, kTokenExcerpt)) + "...");
}

// nlohmann refuses the lone surrogate escapes that carry the bytes of a path that is not
// UTF-8 (is_byte_escape). Each string of the text that holds one is read by the records'
// reader instead, and nlohmann reads the text with those escapes put as \ufffd.
struct ByteEscapes {
  std::optional<std::string> text;  // the text for nlohmann, when it differs
  // The strings read here, by their place among the text's strings (keys included).
  std::vector<std::pair<std::size_t, std::string>> strings;
};

std::optional<char32_t> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at + 1] != 'u') return std::nullopt;
  char32_t unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const char c = text[k];
    unit <<= 4;
    if (c >= '0' && c <= '9') unit |= static_cast<char32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') unit |= static_cast<char32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') unit |= static_cast<char32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return unit;
}

ByteEscapes find_byte_escapes(std::string_view text) {
  ByteEscapes found;
  if (text.find("\\u") == std::string_view::npos) return found;
  constexpr std::size_t kNone = std::string_view::npos;
  bool in_string = false;
  std::size_t start = 0, strings_before = 0, pair_end = kNone;
  std::vector<std::size_t> replaced;  // in the string being read
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
        start = i;
        replaced.clear();
      }
      continue;
    }
    if (c == '"') {
      if (!replaced.empty()) {
        if (auto read = parse_json_text(text.substr(start, i + 1 - start)); read && read->kind == JsonKind::String) {
          found.strings.emplace_back(strings_before, std::move(read->text));
        } else {
          for (const std::size_t at : replaced) found.text->replace(at, 6, text.substr(at, 6));
        }
      }
      ++strings_before;
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const auto unit = escaped_unit(text, i);
    if (!unit) {
      ++i;  // the escaped character
      continue;
    }
    // The low half of a surrogate pair is a character's, not a byte.
    if (is_byte_escape(*unit) && pair_end != i) {
      if (!found.text) found.text.emplace(text);
      found.text->replace(i, 6, "\\ufffd");
      replaced.push_back(i);
    }
    pair_end = *unit >= 0xD800 && *unit <= 0xDBFF ? i + 6 : kNone;
    i += 5;
  }
  return found;
}

class BoundedReader final : public json::json_sax_t {
 public:
  BoundedReader(json& root, int max_depth, std::vector<std::pair<std::size_t, std::string>>& byte_strings)
      : root_(root), max_depth_(static_cast<std::size_t>(max_depth)), byte_strings_(byte_strings) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(with_bytes(value))); }
  bool binary(binary_t& value) override { return put(json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& name) override {
    member_ = &(*open_.back())[with_bytes(name)];  // a repeated key keeps its last value
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string& last_token, const json::exception& e) override {
    fault_ = dynamic_cast<const json::out_of_range*>(&e) != nullptr ? FreeJsonFault::kBeyondRange
                                                                       : FreeJsonFault::kNotJson;
    error_ = error_with_excerpt(json_exception_text(e), last_token);
    return false;
  }

  FreeJsonFault fault() const { return fault_; }
  std::string& error() { return error_; }

 private:
  json& root_;
  std::size_t max_depth_;
  std::vector<std::pair<std::size_t, std::string>>& byte_strings_;
  std::size_t strings_read_ = 0;
  std::size_t next_byte_string_ = 0;
  FreeJsonFault fault_ = FreeJsonFault::kNone;
  std::vector<json*> open_;  // the arrays and objects being read, outermost first
  json* member_ = nullptr;   // where the value of the last key goes
  std::string error_;

  // The string as the records' reader read it, when it holds byte escapes.
  string_t& with_bytes(string_t& read) {
    const std::size_t at = strings_read_++;
    if (next_byte_string_ < byte_strings_.size() && byte_strings_[next_byte_string_].first == at)
      return byte_strings_[next_byte_string_++].second;
    return read;
  }

  // Places a value in the innermost open array or object, or as the root.
  json* place(json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    if (open_.back()->is_array()) {
      open_.back()->push_back(std::move(value));
      return &open_.back()->back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool put(json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(json&& container) {
    if (open_.size() >= max_depth_) {
      fault_ = FreeJsonFault::kTooDeep;
      error_ = "recursion limit exceeded";
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
};

}  // namespace

// nlohmann's messages start with an identifier in brackets that says nothing to a user.
std::string json_exception_text(const json::exception& e) {
  const std::string_view what = e.what();
  const std::size_t end = what.find("] ");
  return std::string(what.starts_with('[') && end != std::string_view::npos ? what.substr(end + 2) : what);
}

FreeJson read_free_json(std::string_view text, int max_depth) {
  FreeJson read;
  ByteEscapes escapes = find_byte_escapes(text);
  BoundedReader reader(read.value, max_depth, escapes.strings);
  if (!json::sax_parse(escapes.text ? std::string_view(*escapes.text) : text, &reader)) {
    read.value = nullptr;
    read.fault = reader.fault();
    read.error = std::move(reader.error());
  }
  return read;
}

}  // namespace veltrin
