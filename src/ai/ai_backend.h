#pragma once
// Which AI back end answers a request, read from the environment afresh for each request.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin {

// Used when VELTRIN_API_BASE_URL is not set. No service of ours runs at a public address,
// so the built-in host is a reserved name that never resolves.
inline constexpr std::string_view kBuiltInServiceEndpoint = "https://ai.veltrin.invalid/prod/";
inline constexpr std::string_view kOpenAiEndpoint = "https://api.openai.com/v1/responses";
inline constexpr std::string_view kDefaultOpenAiModel = "gpt-5.6-luna";

struct AiServiceSettings {
  std::string base_url;              // never empty, never ending in "/"
  std::optional<std::string> token;  // never empty when present
  bool operator==(const AiServiceSettings&) const = default;
};

struct OpenAiSettings {
  std::string api_key;  // trimmed, never empty
  std::string model;    // trimmed, never empty
  bool operator==(const OpenAiSettings&) const = default;
};

// Absent when the service's base URL has been configured away: OpenAI answers then.
std::optional<AiServiceSettings> ai_service_settings(const std::optional<std::string>& stored_token);

// The OpenAI key and model, or "AI assistance is not available right now.".
Result<OpenAiSettings> openai_settings();

}  // namespace veltrin
