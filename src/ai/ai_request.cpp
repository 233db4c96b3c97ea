/*
 * Runs one AI request. If the service settings resolve, the prepared service body is posted to the
 * base URL plus the question's path, and the body comes back as the answer text. Otherwise the
 * OpenAI settings are read, the prompt is built and wrapped in a request body, and after posting,
 * the text output is pulled from the JSON reply. Each step stops at the first failure and passes
 * its error text on.
 */
#include "ai/ai_request.h"

#include "ai/ai_backend.h"

namespace veltrin {
namespace {

// The body of a 2xx answer, or why it could not be read.
Result<std::string> answer_body(AiBackend backend, Result<HttpResponse> posted) {
  if (!posted) return std::move(posted).take_error();
  auto checked = check_ai_response(std::move(*posted));
  if (!checked) return std::move(checked).take_error();
  // A 2xx whose body broke off midway still fails here, so a truncated body is never parsed as an
  // answer.
  if (checked->body_error)
    return fail("Could not read " + std::string(backend_name(backend)) + " response: " + *checked->body_error);
  return std::move(checked->body);
}

}  // namespace

Result<AiAnswerText> ask_ai(const AiQuestion& question, const AiExchangeOptions& options) {
  // This build keeps no service token of its own; only VELTRIN_APP_TOKEN supplies one.
  if (auto service = ai_service_settings(std::nullopt)) {
    auto body = answer_body(AiBackend::Service,
                            post_json(AiBackend::Service, service->base_url + std::string(question.service_path),
                                      question.service_body, service->token, options));
    if (!body) return std::move(body).take_error();
    return AiAnswerText{AiBackend::Service, std::move(*body)};
  }

  auto settings = openai_settings();
  if (!settings) return std::move(settings).take_error();
  auto prompt = question.openai_prompt();
  if (!prompt) return std::move(prompt).take_error();
  auto request = openai_request_body(settings->model, *prompt);
  if (!request) return std::move(request).take_error();
  const std::string endpoint = options.openai_endpoint.empty() ? std::string(kOpenAiEndpoint) : options.openai_endpoint;
  auto body = answer_body(AiBackend::OpenAi,
                          post_json(AiBackend::OpenAi, endpoint, *request, settings->api_key, options));
  if (!body) return std::move(body).take_error();
  // The OpenAI reply wraps the answer, so its text has to be dug out; a reply with no text output
  // is reported as its own failure.
  auto reply = parse_free_json(*body);
  if (!reply) return fail("Could not read OpenAI response: " + reply.error());
  auto text = openai_output_text(*reply);
  if (!text) return fail("OpenAI response did not include text output.");
  return AiAnswerText{AiBackend::OpenAi, std::move(*text)};
}

}  // namespace veltrin
