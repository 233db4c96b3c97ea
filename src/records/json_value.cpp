/*
 * Parses JSON text by recursive descent into TextValue trees, and gives one read-only view,
 * JsonRef, over either such a tree or an nlohmann::json value. The Parser reads the text once
 * through advance(), which keeps the line and column of the last consumed character, so every
 * error names where the text stopped being JSON. When a value fails, the parser keeps what it
 * built so far: arrays and objects keep their earlier members, and a failing scalar becomes
 * Unfinished with its reason. parse_document returns that partial tree beside the error. JsonRef's
 * accessors check which pointer is set and read from that source.
 */
#include "records/json_value.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "base/text.h"

namespace veltrin {

std::string position_text(const TextPosition& p) {
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  PartialJson parse_document() {
    PartialJson out;
    if (auto st = value(out.value, 0); !st) {
      out.error = st.error();
      return out;
    }
    skip_ws();
    if (i_ < s_.size()) {
      advance();
      out.error = error("trailing characters").text;
    }
    return out;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  TextPosition pos_;  // position of the last character consumed

  // Columns count characters, not bytes: a UTF-8 continuation byte (10xxxxxx) leaves the column
  // alone, so after a two-byte "é" at the start of a line the column is 1. A newline moves to the
  // next line with column 0, so that line's first character becomes column 1. Parser moves i_ only
  // here, so positions stay in step with the text.
  void advance() {
    if (s_[i_] == '\n') {
      ++pos_.line;
      pos_.column = 0;
    } else if ((static_cast<unsigned char>(s_[i_]) & 0xC0) != 0x80) {
      ++pos_.column;
    }
    ++i_;
  }
  // Because pos_ is the last consumed character, error sites that blame the current character call
  // advance() first, so the reported column points at that character rather than at the one
  // before.
  Error error(const std::string& what) const { return fail(what + position_text(pos_)); }
  Error eof(const char* what) const { return error(std::string("EOF while parsing ") + what); }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) advance();
  }

  // Consumes matching characters one at a time and stops at the first mismatch without consuming
  // it; the matched prefix stays consumed, so for nuxl the error points at column 2, the u.
  bool literal(std::string_view word) {
    for (const char c : word) {
      if (i_ >= s_.size() || s_[i_] != c) return false;
      advance();
    }
    return true;
  }

  // Every nested value goes through here, so a fault marks the innermost failing value and then
  // each enclosing one on the way out: with [1, tru] the second item becomes Unfinished, and the
  // array stays an Array holding the 1 with the same reason and end.
  Status value(TextValue& v, int depth) {
    Status st = value_text(v, depth);
    if (!st) {
      // An array or object keeps what it holds; any other value is unusable.
      if (v.kind != JsonKind::Array && v.kind != JsonKind::Object) v.kind = JsonKind::Unfinished;
      v.unfinished = st.error();
      v.end = pos_;
    }
    return st;
  }

  // The member whose key was read but whose value never began.
  static Status cut_member(TextValue& object, Error reason) {
    // Assumes the caller has just pushed this member's empty value; marking it Unfinished keeps
    // keys, key_ends and values the same length while the reason still reaches the caller.
    object.values.back().kind = JsonKind::Unfinished;
    object.values.back().unfinished = reason.text;
    return reason;
  }

  // Chooses the kind from the first non-blank character. depth counts the arrays and objects
  // already open, so with kMaxJsonDepth at 128 the 128th nested bracket is read and the 129th is
  // refused.
  Status value_text(TextValue& v, int depth) {
    skip_ws();
    if (i_ >= s_.size()) return eof("a value");
    const char c = s_[i_];
    switch (c) {
      case 'n':
        if (!literal("null")) return error("expected ident");
        v.kind = JsonKind::Null;
        break;
      case 't':
        if (!literal("true")) return error("expected ident");
        v.kind = JsonKind::Bool;
        v.boolean = true;
        break;
      case 'f':
        if (!literal("false")) return error("expected ident");
        v.kind = JsonKind::Bool;
        break;
      case '"':
        v.kind = JsonKind::String;
        if (auto st = string(v.text); !st) return st;
        break;
      case '[':
        if (depth >= kMaxJsonDepth) return error("recursion limit exceeded");
        if (auto st = array(v, depth + 1); !st) return st;
        break;
      case '{':
        if (depth >= kMaxJsonDepth) return error("recursion limit exceeded");
        if (auto st = object(v, depth + 1); !st) return st;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (auto st = number(v); !st) return st;
          break;
        }
        // Any other first character is consumed before the error so that the position names it; a
        // trailing comma as in [1,] fails here, on the ].
        advance();
        return error("expected value");
    }
    // For arrays and objects this is the closing bracket, because they consume it before
    // returning.
    v.end = pos_;
    return {};
  }

  // Scans the JSON number grammar before converting: an optional minus, then a single 0 or a run
  // of digits starting 1 to 9, then an optional fraction and an optional exponent that each need
  // at least one digit. After a leading 0 the scan stops, so in 012 only the 0 is the number and
  // the 1 is left for the caller to refuse.
  Status number(TextValue& v) {
    const std::size_t start = i_;
    bool integral = true;
    if (s_[i_] == '-') advance();
    if (i_ >= s_.size()) return eof("a value");
    if (s_[i_] == '0') {
      advance();
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') advance();
    } else {
      advance();
      return error("invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      integral = false;
      advance();
      if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return error("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') advance();
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integral = false;
      advance();
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) advance();
      if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return error("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') advance();
    }
    const std::string literal_text(s_.substr(start, i_ - start));
    // Integers with no fraction or exponent are kept exact: a minus sign selects strtoll and Int,
    // anything else strtoull and UInt. When a conversion overflows it sets errno to ERANGE and the
    // literal falls through to strtod, so 18446744073709551616 becomes the Float
    // 1.8446744073709552e19, not an error.
    if (integral) {
      // errno has to be cleared first, since the conversions set it only on failure.
      errno = 0;
      if (literal_text[0] == '-') {
        const long long n = std::strtoll(literal_text.c_str(), nullptr, 10);
        if (errno == 0) {
          v.kind = JsonKind::Int;
          v.int_value = n;
          return {};
        }
      } else {
        const unsigned long long n = std::strtoull(literal_text.c_str(), nullptr, 10);
        if (errno == 0) {
          v.kind = JsonKind::UInt;
          v.uint_value = n;
          return {};
        }
      }
    }
    errno = 0;
    const double d = std::strtod(literal_text.c_str(), nullptr);
    // Only overflow to infinity is refused; an underflow such as 1e-400 may also set ERANGE but
    // yields a tiny or zero value, which is kept as a Float.
    if (errno == ERANGE && (d == std::numeric_limits<double>::infinity() || d == -std::numeric_limits<double>::infinity()))
      return error("number out of range");
    v.kind = JsonKind::Float;
    v.float_value = d;
    return {};
  }

  // Reads exactly four hex digits, most significant first, so 00e9 gives 0xE9; each digit is
  // consumed before it is checked, so an error points at that digit.
  Result<unsigned> hex4() {
    unsigned n = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return eof("a string");
      const char c = s_[i_];
      advance();
      n <<= 4;
      if (c >= '0' && c <= '9') n |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') n |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') n |= static_cast<unsigned>(c - 'A' + 10);
      else return error("invalid escape");
    }
    return n;
  }

  Status string(std::string& out) {
    advance();  // opening quote
    while (true) {
      if (i_ >= s_.size()) return eof("a string");
      const char c = s_[i_];
      if (c == '"') {
        advance();
        break;
      }
      // Raw bytes below 0x20, a literal newline or tab among them, must appear escaped inside a
      // string.
      if (static_cast<unsigned char>(c) < 0x20) {
        advance();
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        // copy one UTF-8 character, refusing invalid sequences
        std::size_t n = 1;
        const auto b = static_cast<unsigned char>(c);
        // The lead byte gives the sequence length (0xF0 and up 4, 0xE0 and up 3, 0xC0 and up 2,
        // otherwise 1), then the whole slice goes to is_valid_utf8; a sequence cut short by the
        // end of the text is refused the same way.
        if (b >= 0xF0) n = 4;
        else if (b >= 0xE0) n = 3;
        else if (b >= 0xC0) n = 2;
        if (i_ + n > s_.size() || !is_valid_utf8(s_.substr(i_, n))) {
          advance();
          return error("invalid unicode code point");
        }
        out.append(s_.substr(i_, n));
        for (std::size_t k = 0; k < n; ++k) advance();
        continue;
      }
      advance();
      if (i_ >= s_.size()) return eof("a string");
      const char e = s_[i_];
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto first = hex4();
          if (!first) return std::move(first).take_error();
          char32_t cp = *first;
          if (is_byte_escape(cp)) {
            out += static_cast<char>(cp & 0xFF);
            break;
          }
          if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!literal("\\u")) return error("unexpected end of hex escape");
            auto second = hex4();
            if (!second) return std::move(second).take_error();
            if (*second < 0xDC00 || *second > 0xDFFF) return error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return error("invalid escape");
      }
    }
    return {};
  }

  // Expects the current character to be [. The kind is set before any item is read, so a failure
  // inside keeps the array and its earlier items; each item's slot is added before it is parsed,
  // so a failing item stays as the last entry.
  Status array(TextValue& v, int depth) {
    v.kind = JsonKind::Array;
    advance();
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ']') {
      advance();
      return {};
    }
    while (true) {
      v.items.emplace_back();
      if (auto st = value(v.items.back(), depth); !st) return st;
      skip_ws();
      if (i_ >= s_.size()) return eof("a list");
      const char c = s_[i_];
      // After each item exactly one character is consumed: ] ends the array, a comma goes round
      // for another item, and anything else is an error at that character.
      advance();
      if (c == ']') return {};
      if (c != ',') return error("expected `,` or `]`");
    }
  }

  // Expects the current character to be {. Each member adds one entry to keys, key_ends and values
  // together, and keys are never merged, so {"a":1,"a":2} keeps both members in text order for a
  // reader to refuse.
  Status object(TextValue& v, int depth) {
    v.kind = JsonKind::Object;
    advance();
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      advance();
      return {};
    }
    while (true) {
      skip_ws();
      if (i_ >= s_.size()) return eof("an object");
      if (s_[i_] != '"') {
        advance();
        return error("key must be a string");
      }
      std::string key;
      if (auto st = string(key); !st) return st;
      // The key counts before its value is read: a repeated field is found even then.
      v.keys.push_back(std::move(key));
      // The position of the key's closing quote, which for_each_member turns into the key suffix
      // of messages.
      v.key_ends.push_back(pos_);
      v.values.emplace_back();
      skip_ws();
      if (i_ >= s_.size()) return cut_member(v, eof("an object"));
      if (s_[i_] != ':') {
        advance();
        return cut_member(v, error("expected `:`"));
      }
      advance();
      if (auto st = value(v.values.back(), depth); !st) return st;
      skip_ws();
      if (i_ >= s_.size()) return eof("an object");
      const char c = s_[i_];
      advance();
      if (c == '}') return {};
      if (c != ',') return error("expected `,` or `}`");
    }
  }
};

}  // namespace

PartialJson parse_json_text_partly(std::string_view text) { return Parser(text).parse_document(); }

// Drops the partial tree and returns only the reason when the text is not JSON to its end.
Result<TextValue> parse_json_text(std::string_view text) {
  PartialJson parsed = parse_json_text_partly(text);
  if (parsed.error) return fail(std::move(*parsed.error));
  return std::move(parsed.value);
}

// A view over text answers with the stored kind, Unfinished included; a payload view maps
// nlohmann's type, so Unfinished comes only from text.
JsonKind JsonRef::kind() const {
  if (text_) return text_->kind;
  switch (json_->type()) {
    case nlohmann::json::value_t::boolean: return JsonKind::Bool;
    case nlohmann::json::value_t::number_integer: return JsonKind::Int;
    case nlohmann::json::value_t::number_unsigned: return JsonKind::UInt;
    case nlohmann::json::value_t::number_float: return JsonKind::Float;
    case nlohmann::json::value_t::string: return JsonKind::String;
    case nlohmann::json::value_t::array: return JsonKind::Array;
    case nlohmann::json::value_t::object: return JsonKind::Object;
    default: return JsonKind::Null;  // null, discarded and binary never come from a parse
  }
}

// For text these return the stored field whatever the kind, so int_value() of a UInt gives the
// default 0 and kind() must be checked first; for payloads they go through nlohmann's get.
bool JsonRef::boolean() const { return text_ ? text_->boolean : json_->get<bool>(); }
std::int64_t JsonRef::int_value() const { return text_ ? text_->int_value : json_->get<std::int64_t>(); }
std::uint64_t JsonRef::uint_value() const { return text_ ? text_->uint_value : json_->get<std::uint64_t>(); }
double JsonRef::float_value() const { return text_ ? text_->float_value : json_->get<double>(); }
const std::string& JsonRef::string() const { return text_ ? text_->text : json_->get_ref<const std::string&>(); }
std::size_t JsonRef::size() const { return text_ ? text_->items.size() : json_->size(); }
// i must be below size().
JsonRef JsonRef::at(std::size_t i) const {
  if (text_) return JsonRef(text_->items[i]);
  return JsonRef((*json_)[i]);
}

Status JsonRef::for_each_member(
    const std::function<Status(const std::string&, JsonRef, const std::string&)>& f) const {
  // Text members come with position_text of each key's end as the suffix, so a duplicate-field
  // message can name where the repeated key is; payload members get an empty suffix. The first
  // failing status from f stops the walk and is returned.
  if (text_) {
    for (std::size_t i = 0; i < text_->keys.size(); ++i) {
      if (auto st = f(text_->keys[i], JsonRef(text_->values[i]), position_text(text_->key_ends[i])); !st)
        return st;
    }
    return {};
  }
  for (const auto& [key, value] : json_->items()) {
    if (auto st = f(key, JsonRef(value), std::string()); !st) return st;
  }
  return {};
}

// Empty for payloads, so messages built with it read the same there, only without a position.
std::string JsonRef::position_suffix() const { return text_ ? position_text(text_->end) : std::string(); }

}  // namespace veltrin
