#include "ai/ai_exchange.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "ai/curl_handle.h"
#include "base/text.h"

namespace veltrin {
namespace {

struct ReasonPhrase {
  long status;
  std::string_view phrase;
};

// The registered status codes and their standard reason phrases, by code.
constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

constexpr std::string_view kUnknownReasonPhrase = "(unknown status)";

// libcurl needs its global set-up once per process before the first handle.
CURLcode global_init(const CurlApi& curl) {
  static const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

struct BodySink {
  std::string* body;
  bool too_large = false;
};

// Collects the body up to its limit; no exception may leave this C callback. Answering
// fewer bytes than given makes libcurl end the transfer with a write error.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) noexcept {
  auto& sink = *static_cast<BodySink*>(target);
  const std::size_t n = size * count;
  if (n > kMaxAiResponseBytes - sink.body->size()) {
    sink.too_large = true;
    return 0;
  }
  try {
    sink.body->append(data, n);
    return n;
  } catch (...) {
    return 0;
  }
}

// A header value may not carry control characters: they would end the header line.
bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

// What the header callback has seen of the response heads (1xx heads come before the final one).
struct ResponseHead {
  long status = 0;  // of the head being read
  bool final_head_ended = false;
};

// A status line starts a new head; the blank line ends it. No exception may leave this C callback.
std::size_t watch_head(char* data, std::size_t size, std::size_t count, void* target) noexcept {
  auto& head = *static_cast<ResponseHead*>(target);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200": three digits after the first blank
    const std::size_t blank = line.find(' ');
    long status = 0;
    for (std::size_t i = blank + 1; blank != std::string_view::npos && i < line.size() && i <= blank + 3; ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      status = status * 10 + (line[i] - '0');
    }
    head = {status, false};
  } else if (line == "\r\n" || line == "\n") {
    if (head.status >= 200) head.final_head_ended = true;
  }
  return size * count;
}

// Sets options in order and keeps the first that libcurl refuses; later ones are skipped.
class OptionSetter {
 public:
  OptionSetter(const CurlApi& curl, CURL* handle) : curl_(curl), handle_(handle) {}

  template <class T>
  OptionSetter& set(CURLoption option, T value) {
    if (code_ == CURLE_OK) {
      code_ = curl_.easy_setopt(handle_, option, value);
      if (code_ != CURLE_OK) refused_ = option;
    }
    return *this;
  }

  // Empty when every option was taken. The protocol limit gets its own text: a libcurl
  // older than 7.85 lacks it, and without it a base URL of any scheme would be followed.
  std::string refusal() const {
    if (code_ == CURLE_OK) return {};
    const std::string why = curl_.easy_strerror(code_);
    if (refused_ != CURLOPT_PROTOCOLS_STR) return "the request could not be set up: " + why;
    return "the HTTP client cannot limit requests to http and https" +
           std::string(code_ == CURLE_UNKNOWN_OPTION ? " (libcurl 7.85 or newer is needed)" : "") + ": " + why;
  }

 private:
  const CurlApi& curl_;
  CURL* handle_;
  CURLcode code_ = CURLE_OK;
  CURLoption refused_{};
};

std::string curl_error_text(const CurlApi& curl, CURLcode code, const char* buffer) {
  return buffer[0] != '\0' ? std::string(buffer) : std::string(curl.easy_strerror(code));
}

}  // namespace

std::string_view backend_name(AiBackend backend) {
  return backend == AiBackend::Service ? "Veltrin AI" : "OpenAI";
}

std::string status_text(long status) {
  const auto* it = std::find_if(std::begin(kReasonPhrases), std::end(kReasonPhrases),
                                [&](const ReasonPhrase& r) { return r.status == status; });
  const std::string_view phrase = it != std::end(kReasonPhrases) ? it->phrase : kUnknownReasonPhrase;
  return std::to_string(status) + " " + std::string(phrase);
}

Result<HttpResponse> post_json(AiBackend backend, const std::string& url, std::string_view body,
                               const std::optional<std::string>& bearer_token, const AiExchangeOptions& options) {
  const std::string unreachable = "Could not reach " + std::string(backend_name(backend)) + ": ";
  const CurlApi* curl = options.curl ? options.curl : curl_api();
  if (!curl) return fail(unreachable + "the HTTP client library (libcurl) could not be loaded");
  if (const CURLcode init = global_init(*curl); init != CURLE_OK)
    return fail(unreachable + curl->easy_strerror(init));
  // The message names the token's fault, never the token.
  if (bearer_token && !is_header_value(*bearer_token))
    return fail(unreachable + "the bearer token is not a valid header value");

  // Only an absolute URL is taken: libcurl would otherwise guess a scheme for "host/path".
  CurlUrl parsed_url(curl->url());
  if (!parsed_url) return fail(unreachable + "out of memory");
  if (const CURLUcode rc = curl->url_set(parsed_url.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return fail(unreachable + "invalid URL: " + curl->url_strerror(rc));

  CurlEasy handle(curl->easy_init());
  if (!handle) return fail(unreachable + "the HTTP client could not be created");
  CurlHeaderList headers;
  if (!headers.append("Content-Type: application/json") ||
      (bearer_token && !headers.append(("Authorization: Bearer " + *bearer_token).c_str())) ||
      !headers.append("Expect:"))  // send the body at once, never wait for a 100 Continue
    return fail(unreachable + "out of memory");

  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  BodySink sink{&response.body};
  ResponseHead head;
  OptionSetter setup(*curl, handle.get());
  setup.set(CURLOPT_ERRORBUFFER, error_buffer)
      .set(CURLOPT_CURLU, parsed_url.get())
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_POST, 1L)
      .set(CURLOPT_POSTFIELDS, body.data())
      .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()))
      .set(CURLOPT_HTTPHEADER, headers.get())
      .set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()))
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L)
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)  // a proxy's answer is not the service's head
      .set(CURLOPT_HEADERFUNCTION, watch_head)
      .set(CURLOPT_HEADERDATA, &head)
      .set(CURLOPT_WRITEFUNCTION, append_body)
      .set(CURLOPT_WRITEDATA, &sink);
  if (auto refused = setup.refusal(); !refused.empty()) return fail(unreachable + refused);

  const CURLcode code = curl->easy_perform(handle.get());
  // Until the blank line that ends a final head has come, there is no response: a status
  // line alone, an informational head or a head cut short is a failure to receive one.
  if (!head.final_head_ended) {
    return fail(unreachable + (code != CURLE_OK ? curl_error_text(*curl, code, error_buffer)
                                                : std::string("the server sent no complete response")));
  }
  if (sink.too_large)
    return fail(unreachable + "the response body is larger than " + std::to_string(kMaxAiResponseBytes >> 20) +
                " MiB, the most Veltrin reads");
  if (const CURLcode info = curl->easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &response.status);
      info != CURLE_OK)
    return fail(unreachable + curl->easy_strerror(info));
  if (code != CURLE_OK) response.body_error = curl_error_text(*curl, code, error_buffer);
  return response;
}

Result<HttpResponse> check_ai_response(HttpResponse response) {
  if (response.status >= 200 && response.status <= 299) return response;
  if (response.body_error)
    return fail("AI request failed with " + status_text(response.status) + ": OpenAI did not return an error body.");
  // a page of HTML or a stack trace would drown the notice
  const std::string body = to_valid_utf8(response.body);
  const std::string_view quoted = cut_at_char_boundary(body, kMaxQuotedErrorBodyBytes);
  return fail("AI request failed with " + status_text(response.status) + ": " + std::string(quoted) +
              (quoted.size() < body.size() ? "…" : ""));
}

}  // namespace veltrin
