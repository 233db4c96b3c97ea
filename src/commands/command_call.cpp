/*
 * Reads named arguments from an invocation's JSON payload and turns any failure into a rejection
 * of that invocation. lookup finds the raw value, required and optional run a typed reader over
 * it, and the public readers bind one reader each. Callers stop on an empty result, because by
 * then the invocation has already been answered.
 */
#include "commands/command_call.h"

namespace veltrin {

void CommandCall::reject_arg(std::string_view key, const std::string& reason) {
  // Gives messages such as invalid args `limit` for command `recent_files`, followed by the
  // reason.
  inv_.reject("invalid args `" + std::string(key) + "` for command `" + inv_.name + "`: " + reason);
}

const nlohmann::json* CommandCall::lookup(std::string_view key, bool& rejected) {
  rejected = false;
  const auto* value = std::get_if<nlohmann::json>(&inv_.payload);
  if (!value) {
    reject_arg(key, "command " + inv_.name + " expected a value for key " + std::string(key) +
                        " but the IPC call used a bytes payload");
    rejected = true;
    return nullptr;
  }
  if (!value->is_object()) return nullptr;  // not an object: it has no keys
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

template <class T>
std::optional<T> CommandCall::required(std::string_view key, Result<T> (*read)(JsonRef)) {
  bool rejected = false;
  const nlohmann::json* value = lookup(key, rejected);
  // lookup has already rejected a bytes payload, so this returns without a second message.
  if (rejected) return std::nullopt;
  if (!value) {
    reject_arg(key, "command " + inv_.name + " missing required key " + std::string(key));
    return std::nullopt;
  }
  auto result = read(JsonRef(*value));
  if (!result) {
    // The reader's own error text becomes the reason.
    reject_arg(key, result.error());
    return std::nullopt;
  }
  return std::move(*result);
}

template <class T>
std::optional<std::optional<T>> CommandCall::optional(std::string_view key, Result<T> (*read)(JsonRef)) {
  bool rejected = false;
  const nlohmann::json* value = lookup(key, rejected);
  if (rejected) return std::nullopt;
  // Absent and JSON null both give an engaged outer optional holding nothing, which is not a
  // rejection.
  if (!value || value->is_null()) return std::optional<T>();
  auto result = read(JsonRef(*value));
  if (!result) {
    reject_arg(key, result.error());
    return std::nullopt;
  }
  return std::optional<T>(std::move(*result));
}

std::optional<std::string> CommandCall::text(std::string_view key) { return required(key, read_text); }
std::optional<std::int64_t> CommandCall::integer(std::string_view key) { return required(key, read_i64); }
std::optional<std::optional<std::string>> CommandCall::optional_text(std::string_view key) {
  return optional(key, read_text);
}
std::optional<std::optional<std::int64_t>> CommandCall::optional_integer(std::string_view key) {
  return optional(key, read_i64);
}
std::optional<SearchRequest> CommandCall::search_request(std::string_view key) {
  return required(key, search_request_from_value);
}
std::optional<CleanupSuggestion> CommandCall::cleanup_suggestion(std::string_view key) {
  return required(key, cleanup_suggestion_from_value);
}

AppState* CommandCall::state() {
  AppState* s = inv_.state.find<AppState>();
  // A missing AppState rejects the invocation and returns null, so a caller only needs to check
  // the pointer.
  if (!s)
    inv_.reject("state not managed for field `state` on command `" + inv_.name +
                "`. You must call `.manage()` before using this command");
  return s;
}

}  // namespace veltrin
