/*
 * Builds OpenAI Responses request bodies and pulls the answer text back out of replies, using
 * nlohmann::json for both. openai_request_body assembles the system and user messages, the model,
 * low reasoning effort and a strict json_schema format. It writes them through write_free_json,
 * which turns the library's exceptions into failed Results. Replies are read with parse_free_json
 * and then searched by openai_output_text.
 */
#include "ai/openai_frame.h"

#include <string_view>
#include <vector>

#include "records/free_json.h"

namespace veltrin {
namespace {

using json = nlohmann::json;

// Null both when the key is absent and when its value is not a string, so callers skip wrong types
// the same way as absent ones.
const json* string_member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

Result<std::string> write_free_json(const json& value, int indent) {
  try {
    // dump throws on strings that are not valid UTF-8, which is the case caught here.
    return value.dump(indent);
  } catch (const json::exception& e) {
    return fail(json_exception_text(e));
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
  FreeJson read = read_free_json(text);
  // Any fault other than kNone is reported with the reader's own message.
  if (read.fault != FreeJsonFault::kNone) return fail(std::move(read.error));
  return std::move(read.value);
}

std::optional<std::string> openai_output_text(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  if (const json* text = string_member(reply, "output_text")) return text->get<std::string>();
  const auto output = reply.find("output");
  if (output == reply.end() || !output->is_array()) return std::nullopt;
  // Items and parts are visited in order and the first string found wins; within one part "text"
  // is preferred to "output_text", and non-object entries are skipped.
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
