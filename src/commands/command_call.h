#pragma once
// Argument reading and answering for one dispatched command. Each reader answers the
// invocation itself when the argument cannot be read and then gives nothing back, so a
// command row stops at the first argument that fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/app_state.h"
#include "shell/invocation.h"
#include "records/json_read.h"
#include "records/json_write.h"

namespace veltrin {

class CommandCall {
 public:
  explicit CommandCall(Invocation& inv) : inv_(inv) {}

  std::optional<std::string> text(std::string_view key);
  std::optional<std::int64_t> integer(std::string_view key);
  // Outer nullopt: rejected. Inner nullopt: absent or null.
  std::optional<std::optional<std::string>> optional_text(std::string_view key);
  std::optional<std::optional<std::int64_t>> optional_integer(std::string_view key);
  std::optional<SearchRequest> search_request(std::string_view key);
  std::optional<CleanupSuggestion> cleanup_suggestion(std::string_view key);

  AppHandle& app() { return inv_.app; }
  // The managed AppState, looked up after every payload argument.
  AppState* state();

  template <class T, class Writer>
  void answer(const Result<T>& result, Writer write) {
    if (!result) return inv_.reject(result.error());
    inv_.resolve(to_json_text(*result, write));
  }
  template <class T, class Writer>
  void answer_list(const Result<std::vector<T>>& result, Writer write) {
    if (!result) return inv_.reject(result.error());
    inv_.resolve(list_to_json_text(*result, write));
  }
  void answer_null(const Status& result) {
    if (!result) return inv_.reject(result.error());
    inv_.resolve("null");
  }

 private:
  // The value under the key, or nullptr when the key is absent; rejects a bytes payload.
  const nlohmann::json* lookup(std::string_view key, bool& rejected);
  void reject_arg(std::string_view key, const std::string& reason);
  template <class T>
  std::optional<T> required(std::string_view key, Result<T> (*read)(JsonRef));
  template <class T>
  std::optional<std::optional<T>> optional(std::string_view key, Result<T> (*read)(JsonRef));

  Invocation& inv_;
};

}  // namespace veltrin
