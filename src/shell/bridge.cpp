/*
 * Builds the page side of the bridge and checks what comes back: a per-process key, the injected
 * script with the send function and the key filled in, the parsing of a request text, and the
 * framing of an answer.
 */
#include "shell/bridge.h"

#include <cstdio>
#include <random>

#include "records/free_json.h"

namespace veltrin {

std::string new_bridge_key() {
  std::random_device random;
  std::string key;
  for (int i = 0; i < 8; ++i) {
    char part[9];
    // Eight random 32-bit values, each padded to eight hex digits, give a 64-character key. The
    // part buffer has room for the eight digits and the terminator.
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    key += part;
  }
  return key;
}

std::string bridge_script(std::string_view send_js, std::string_view key) {
  std::string script = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__VELTRIN__')) return;
  const send = @SEND@;
  const key = @KEY@;
  const invoke = (cmd, args) => {
    let body;
    try {
      body = JSON.stringify({ key, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return send(body).then((text) => {
      const answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
      throw answer.err;
    });
  };
  Object.defineProperty(window, '__VELTRIN__', { value: Object.freeze({ invoke }) });
})();
)JS";
  script.replace(script.find("@SEND@"), 6, send_js);
  // The key is written as a JSON string literal, which the script reads as a JavaScript string.
  script.replace(script.find("@KEY@"), 5, nlohmann::json(std::string(key)).dump());
  return script;
}

Result<BridgeRequest> parse_bridge_request(std::string_view text, std::string_view key) {
  // The request object holds the arguments, one level above their own nesting.
  FreeJson read = read_free_json(text, kMaxJsonDepth + 1);
  if (read.fault == FreeJsonFault::kTooDeep) return fail(std::string(kArgsTooDeepText));
  nlohmann::json& value = read.value;
  if (read.fault != FreeJsonFault::kNone || !value.is_object()) return fail(std::string(kRequestNotJsonText));
  const auto sent_key = value.find("key");
  // An empty expected key refuses every request.
  if (key.empty() || sent_key == value.end() || !sent_key->is_string() || sent_key->get<std::string>() != key)
    return fail("The bridge request did not come from the page's bridge");
  const auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) return fail("The bridge request names no command");
  BridgeRequest request{cmd->get<std::string>(), nlohmann::json::object()};
  // Without args the command gets an empty object; otherwise args is passed on as sent, whatever
  // its JSON type.
  if (const auto args = value.find("args"); args != value.end()) request.args = std::move(*args);
  return request;
}

std::string bridge_answer_text(const InvokeAnswer& answer) {
  // answer.json is spliced in unchanged, so it must already be JSON text.
  return (answer.ok ? R"({"ok":)" : R"({"err":)") + answer.json + "}";
}

}  // namespace veltrin
