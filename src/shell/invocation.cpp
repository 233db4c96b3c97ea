/*
 * Builds the JSON-quoted texts that answer invocations: the error texts for unknown or refused
 * commands, and reject, which marks the invocation answered before it sends.
 */
#include "shell/invocation.h"

#include "records/json_write.h"

namespace veltrin {

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

void Invocation::reject(std::string_view text) {
  answered = true;
  reply({false, json_string(text)});
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }
std::string command_not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace veltrin
