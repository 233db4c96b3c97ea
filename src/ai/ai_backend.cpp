/*
 * Reads the AI back-end settings from the environment on every call. ai_service_settings chooses
 * the service base URL and an optional token, and openai_settings chooses the OpenAI key and
 * model. A variable that is not valid UTF-8 is treated as unset, so a garbled base URL falls back
 * to the built-in endpoint and a garbled key fails.
 */
#include "ai/ai_backend.h"

#include <cstdlib>

#include "base/text.h"

namespace veltrin {
namespace {

// A variable that is not valid UTF-8 counts as not set.
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> trimmed_environment_text(const char* name) {
  auto value = environment_text(name);
  if (!value) return std::nullopt;
  return std::string(trim_white_space(*value));
}

}  // namespace

std::optional<AiServiceSettings> ai_service_settings(const std::optional<std::string>& stored_token) {
  const std::string configured =
      environment_text("VELTRIN_API_BASE_URL").value_or(std::string(kBuiltInServiceEndpoint));
  // Trimmed once, then every trailing slash: "x/ /" keeps its blank.
  std::string_view base_url = trim_white_space(configured);
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  if (base_url.empty()) return std::nullopt;

  AiServiceSettings settings{std::string(base_url), std::nullopt};
  // A set VELTRIN_APP_TOKEN wins even when blank: a value of only spaces leaves no token and does
  // not fall back to stored_token.
  if (auto token = trimmed_environment_text("VELTRIN_APP_TOKEN")) {
    if (!token->empty()) settings.token = std::move(*token);
  } else if (stored_token && !stored_token->empty()) {
    settings.token = *stored_token;
  }
  return settings;
}

Result<OpenAiSettings> openai_settings() {
  auto api_key = trimmed_environment_text("OPENAI_API_KEY");
  if (!api_key || api_key->empty()) return fail("AI assistance is not available right now.");
  auto model = trimmed_environment_text("OPENAI_MODEL");
  if (!model || model->empty()) model = std::string(kDefaultOpenAiModel);
  return OpenAiSettings{std::move(*api_key), std::move(*model)};
}

}  // namespace veltrin
