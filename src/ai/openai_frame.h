#pragma once
// The frame of an OpenAI Responses request and the answer text of its reply.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace veltrin {

// What a command asks of OpenAI: two prompts and a strict answer schema.
struct OpenAiPrompt {
  std::string system_text;
  std::string user_text;
  std::string format_name;
  nlohmann::json schema;
};

// Free-form JSON text, keys of every object in ascending byte order; compact when
// `indent` is negative, else pretty with that indent. Fails with the writer's message.
Result<std::string> write_free_json(const nlohmann::json& value, int indent = -1);

// The request body: input messages, model, reasoning effort and the answer format.
Result<std::string> openai_request_body(const std::string& model, const OpenAiPrompt& prompt);

// A reply body as a free JSON value, or the reader's message.
Result<nlohmann::json> parse_free_json(const std::string& text);

// The top-level "output_text", else the first "text" (or "output_text") string of a
// content part of an output item; nothing when neither is there.
std::optional<std::string> openai_output_text(const nlohmann::json& reply);

}  // namespace veltrin
