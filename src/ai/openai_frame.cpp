#include "ai/openai_frame.h"

#include <string_view>
#include <vector>

#include "records/json_value.h"

namespace veltrin {
namespace {

using json = nlohmann::json;

// nlohmann's messages start with an identifier in brackets that says nothing to a user.
std::string exception_text(const json::exception& e) {
  const std::string_view what = e.what();
  const std::size_t end = what.find("] ");
  return std::string(what.starts_with('[') && end != std::string_view::npos ? what.substr(end + 2) : what);
}

// A parse error quotes the token it stopped in, which may be a whole unfinished string of
// the reply; only its start is kept.
constexpr std::size_t kTokenExcerpt = 32;

std::string error_with_excerpt(std::string text, const std::string& token) {
  if (token.size() <= kTokenExcerpt) return text;
  const std::size_t at = text.find(token);
  if (at == std::string::npos) return text;
  std::size_t cut = kTokenExcerpt;
  while (cut > 0 && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
  return text.replace(at, token.size(), token.substr(0, cut) + "...");
}

// Builds the reply value and refuses nesting deeper than the records' reader takes, so a
// reply of brackets costs no more than its text.
class BoundedReader final : public json::json_sax_t {
 public:
  explicit BoundedReader(json& root) : root_(root) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t& value) override { return put(json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& name) override {
    member_ = &(*open_.back())[name];  // a repeated key keeps its last value
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string& last_token, const json::exception& e) override {
    error_ = error_with_excerpt(exception_text(e), last_token);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  json& root_;
  std::vector<json*> open_;  // the arrays and objects being read, outermost first
  json* member_ = nullptr;   // where the value of the last key goes
  std::string error_;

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
    if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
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

const json* string_member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

Result<std::string> write_free_json(const json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const json::exception& e) {
    return fail(exception_text(e));
  }
}

Result<std::string> openai_request_body(const std::string& model, const OpenAiPrompt& prompt) {
  // nlohmann keeps object keys in a sorted map, so every object is written in byte order.
  const json body = {
      {"input",
       json::array({{{"content", prompt.system_text}, {"role", "system"}},
                    {{"content", prompt.user_text}, {"role", "user"}}})},
      {"model", model},
      {"reasoning", {{"effort", "low"}}},
      {"text",
       {{"format",
         {{"name", prompt.format_name}, {"schema", prompt.schema}, {"strict", true}, {"type", "json_schema"}}}}},
  };
  return write_free_json(body);
}

Result<json> parse_free_json(const std::string& text) {
  json value;
  BoundedReader reader(value);
  if (!json::sax_parse(text, &reader)) return fail(reader.error());
  return value;
}

std::optional<std::string> openai_output_text(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  if (const json* text = string_member(reply, "output_text")) return text->get<std::string>();
  const auto output = reply.find("output");
  if (output == reply.end() || !output->is_array()) return std::nullopt;
  for (const json& item : *output) {
    if (!item.is_object()) continue;
    const auto content = item.find("content");
    if (content == item.end() || !content->is_array()) continue;
    for (const json& part : *content) {
      if (!part.is_object()) continue;
      if (const json* text = string_member(part, "text")) return text->get<std::string>();
      if (const json* text = string_member(part, "output_text")) return text->get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace veltrin
