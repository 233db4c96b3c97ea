#pragma once
// One command invocation from the page, as the shell hands it to the command handler.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_handle.h"

namespace veltrin {

using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Exactly one answer per invocation: a JSON text that resolves the page's call (ok)
// or a JSON text that rejects it.
struct InvokeAnswer {
  bool ok = false;
  std::string json;
};
using ReplyChannel = std::function<void(InvokeAnswer)>;

struct Invocation {
  std::string name;
  Payload payload;
  ReplyChannel reply;
  AppHandle& app;
  StateRegistry& state;
  bool answered = false;  // set by resolve and reject

  void resolve(std::string json_text) {
    answered = true;
    reply({true, std::move(json_text)});
  }
  void reject(std::string_view text);  // rejects with the text as a JSON string
};

// Returns whether it handled the invocation; when it did, it has answered.
using CommandHandler = std::function<bool(Invocation&)>;

std::string json_string(std::string_view text);
std::string command_not_found_text(std::string_view name);
std::string command_not_allowed_text(std::string_view name);

}  // namespace veltrin
