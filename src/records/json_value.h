#pragma once
// A read-only view over a JSON value, either a parsed command payload (nlohmann)
// or a value parsed from text by our own reader, which keeps keys in text order,
// keeps repeated keys and knows where each value ends (for AI answers).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace veltrin {

struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Unfinished: a value of text that stops being JSON inside it; every reading rule refuses it.
enum class JsonKind { Null, Bool, Int, UInt, Float, String, Array, Object, Unfinished };

struct TextValue {
  JsonKind kind = JsonKind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  double float_value = 0;
  std::string text;
  std::vector<TextValue> items;
  // An object's members, in text order (a pair would need TextValue complete here).
  std::vector<std::string> keys;
  std::vector<TextValue> values;
  std::vector<TextPosition> key_ends;  // where each member's key ends
  TextPosition end;                    // the value's last character
  // Why the text stops being JSON inside this value (an array or object holds what came
  // before); empty when the value is whole.
  std::string unfinished;
};

// A text read as far as it is JSON, and the reason when it is not JSON to its end.
struct PartialJson {
  TextValue value;
  std::optional<std::string> error;
};

// The deepest nesting of arrays and objects that a reader of outside text accepts.
inline constexpr int kMaxJsonDepth = 128;

// A lone \udc80 ... \udcff escape stands for one byte of a path that is not UTF-8 (the byte
// is the low eight bits); the writer puts such bytes so, and the readers take them back.
inline bool is_byte_escape(char32_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

// Parses one JSON value followed only by white space. Nesting deeper than kMaxJsonDepth is refused.
Result<TextValue> parse_json_text(std::string_view text);
// The same, keeping what was read before the first fault, so that a reader going through
// the value meets the faults in text order.
PartialJson parse_json_text_partly(std::string_view text);

class JsonRef {
 public:
  JsonRef(const nlohmann::json& v) : json_(&v) {}  // NOLINT: views convert freely
  JsonRef(const TextValue& v) : text_(&v) {}       // NOLINT

  JsonKind kind() const;
  bool boolean() const;
  std::int64_t int_value() const;
  std::uint64_t uint_value() const;
  double float_value() const;
  const std::string& string() const;
  std::size_t size() const;  // arrays only
  JsonRef at(std::size_t i) const;

  // Calls f(key, value, key_suffix) for each member: in key order for payloads,
  // in text order for text. Stops at the first error and returns it.
  Status for_each_member(const std::function<Status(const std::string&, JsonRef, const std::string&)>& f) const;

  // " at line L column C" for values read from text, empty otherwise.
  std::string position_suffix() const;
  // The reason the text stops being JSON inside this value; empty when it is whole.
  std::string_view unfinished() const { return text_ ? std::string_view(text_->unfinished) : std::string_view(); }
  bool from_text() const { return text_ != nullptr; }

 private:
  const nlohmann::json* json_ = nullptr;
  const TextValue* text_ = nullptr;
};

std::string position_text(const TextPosition& p);

}  // namespace veltrin
