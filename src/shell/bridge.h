#pragma once
// The bridge between page script and native commands: window.__VELTRIN__.invoke(cmd, args)
// returns a promise resolved with the command's JSON reply or rejected with its error string.
// Each request travels as the text {"cmd": name, "args": value}; each answer as
// {"ok": reply} or {"err": text}.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/invocation.h"

namespace veltrin {

inline constexpr std::string_view kBridgeObject = "__VELTRIN__";

// send_js: a JavaScript function expression, (text) => Promise<text>, that carries one
// request to the native side and yields its answer text.
std::string bridge_script(std::string_view send_js);

struct BridgeRequest {
  std::string cmd;
  nlohmann::json args;
};
Result<BridgeRequest> parse_bridge_request(std::string_view text);

std::string bridge_answer_text(const InvokeAnswer& answer);

}  // namespace veltrin
