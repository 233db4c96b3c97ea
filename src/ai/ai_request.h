#pragma once
// One AI request from the choice of back end to the answer's text, in the order both AI
// commands share. No lock of ours may be held while it runs.
#include <functional>
#include <string>
#include <string_view>

#include "ai/ai_exchange.h"
#include "ai/openai_frame.h"
#include "base/result.h"

namespace veltrin {

struct AiQuestion {
  std::string_view service_path;  // appended to the service's base URL
  std::string service_body;       // the command's request record, compact JSON
  // Built only on the OpenAI road, after its settings were read.
  std::function<Result<OpenAiPrompt>()> openai_prompt;
};

struct AiAnswerText {
  AiBackend backend = AiBackend::Service;
  std::string text;  // the service's body, or the answer text of the OpenAI reply
};

Result<AiAnswerText> ask_ai(const AiQuestion& question, const AiExchangeOptions& options = {});

// Reads the answer text as the command's record. A service body that does not read gives
// "Could not read Veltrin AI response: {error}", an OpenAI answer text `openai_failure` + error.
template <class Rec>
Result<Rec> read_ai_answer(const AiAnswerText& answer, Result<Rec> (*read)(std::string_view),
                           std::string_view openai_failure) {
  auto record = read(answer.text);
  if (record) return record;
  const std::string prefix = answer.backend == AiBackend::Service ? "Could not read Veltrin AI response: "
                                                                  : std::string(openai_failure);
  return fail(prefix + record.error());
}

}  // namespace veltrin
