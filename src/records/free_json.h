#pragma once
// Outside JSON text read into a free value (nlohmann), built value by value: nesting deeper
// than a bound is refused before it is built, so a text of brackets costs no more than its
// length.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/json_value.h"

namespace veltrin {

enum class FreeJsonFault { kNone, kNotJson, kTooDeep, kBeyondRange };

struct FreeJson {
  nlohmann::json value;
  FreeJsonFault fault = FreeJsonFault::kNone;
  std::string error;  // the reader's message when there is a fault
};

// kTooDeep says "recursion limit exceeded"; kBeyondRange is a number no double holds.
FreeJson read_free_json(std::string_view text, int max_depth = kMaxJsonDepth);

// The library's message without the identifier in brackets it starts with.
std::string json_exception_text(const nlohmann::json::exception& e);

}  // namespace veltrin
