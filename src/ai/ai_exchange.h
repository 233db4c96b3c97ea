#pragma once
// One HTTP exchange with an AI back end: a POST of a JSON body on a client of its own,
// and the check of the answer's status.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text.h"

namespace veltrin {

enum class AiBackend { Service, OpenAi };

// "Veltrin AI" or "OpenAI", as the error texts name them.
std::string_view backend_name(AiBackend backend);

inline constexpr std::chrono::milliseconds kAiTimeout{30'000};

// The most of a response body that is read: an honest answer is a few kilobytes, and a
// body that never ends must not fill the memory within the time-out.
inline constexpr std::size_t kMaxAiResponseBytes = std::size_t{4} << 20;
// The most of an error status's body that its error text quotes, in bytes.
inline constexpr std::size_t kMaxQuotedErrorBodyBytes = kMaxQuotedBytes;

struct CurlApi;

// Where the OpenAI road goes, how long an exchange may take and which libcurl entry points
// it uses; the defaults are the product's, other values are for tests that talk to
// stand-in servers or refuse an option.
struct AiExchangeOptions {
  std::string openai_endpoint;  // empty: the fixed OpenAI endpoint
  std::chrono::milliseconds timeout = kAiTimeout;
  const CurlApi* curl = nullptr;  // null: the loaded library (curl_api())
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // Why the body could not be read after the head arrived.
  std::optional<std::string> body_error;
};

// Posts `body` as application/json with "Authorization: Bearer {token}" when a token is
// given. Fails with "Could not reach {backend}: {error}" when the request could not be set
// up or sent, no final response head (status 200 or above, up to its blank line) came back,
// or the body grew beyond kMaxAiResponseBytes.
Result<HttpResponse> post_json(AiBackend backend, const std::string& url, std::string_view body,
                               const std::optional<std::string>& bearer_token, const AiExchangeOptions& options);

// "429 Too Many Requests"; a code without a standard phrase gets a fixed placeholder.
std::string status_text(long status);

// The response itself for a 2xx status, else "AI request failed with {status}: {body}", the
// body cut to kMaxQuotedErrorBodyBytes at a character boundary and marked "…" when cut.
Result<HttpResponse> check_ai_response(HttpResponse response);

}  // namespace veltrin
