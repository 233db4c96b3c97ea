#include "shell/bridge.h"

namespace veltrin {

std::string bridge_script(std::string_view send_js) {
  std::string script = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, '__VELTRIN__')) return;
  const send = @SEND@;
  const invoke = (cmd, args) => {
    let body;
    try {
      body = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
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
  return script;
}

Result<BridgeRequest> parse_bridge_request(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return fail("The bridge request is not a JSON object");
  const auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) return fail("The bridge request names no command");
  BridgeRequest request{cmd->get<std::string>(), nlohmann::json::object()};
  if (const auto args = value.find("args"); args != value.end()) request.args = std::move(*args);
  return request;
}

std::string bridge_answer_text(const InvokeAnswer& answer) {
  return (answer.ok ? R"({"ok":)" : R"({"err":)") + answer.json + "}";
}

}  // namespace veltrin
