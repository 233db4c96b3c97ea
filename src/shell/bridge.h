#pragma once
// The bridge between page script and native commands: window.__VELTRIN__.invoke(cmd, args)
// returns a promise resolved with the command's JSON reply or rejected with its error string.
// Each request travels as the text {"key": secret, "cmd": name, "args": value}; each answer
// as {"ok": reply} or {"err": text}.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "records/json_value.h"
#include "shell/invocation.h"

namespace veltrin {

inline constexpr std::string_view kBridgeObject = "__VELTRIN__";

// A fresh secret for one process. The channel to the native side is reachable from every
// frame of the view, but only the bridge injected into the top frame knows the secret.
std::string new_bridge_key();

// send_js: a JavaScript function expression, (text) => Promise<text>, that carries one
// request to the native side and yields its answer text.
std::string bridge_script(std::string_view send_js, std::string_view key);

// The answer to a request text that is not a JSON object, or that holds a value the JSON
// library cannot take (a number beyond the range of a double).
inline constexpr std::string_view kRequestNotJsonText = "The bridge request is not a JSON object";
// The answer to arguments nested deeper than kMaxJsonDepth arrays and objects; reading
// stops there, before the nesting is built.
inline constexpr std::string_view kArgsTooDeepText = "The command arguments nest deeper than 128 levels";
static_assert(kMaxJsonDepth == 128, "kArgsTooDeepText names the depth");

struct BridgeRequest {
  std::string cmd;
  nlohmann::json args;
};
// Refuses a request that does not carry the key.
Result<BridgeRequest> parse_bridge_request(std::string_view text, std::string_view key);

std::string bridge_answer_text(const InvokeAnswer& answer);

}  // namespace veltrin
