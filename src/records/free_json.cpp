#include "records/free_json.h"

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

class BoundedReader final : public json::json_sax_t {
 public:
  BoundedReader(json& root, int max_depth) : root_(root), max_depth_(static_cast<std::size_t>(max_depth)) {}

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
  FreeJsonFault fault_ = FreeJsonFault::kNone;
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
  BoundedReader reader(read.value, max_depth);
  if (!json::sax_parse(text, &reader)) {
    read.value = nullptr;
    read.fault = reader.fault();
    read.error = std::move(reader.error());
  }
  return read;
}

}  // namespace veltrin
