/*
 * Checks and answers the page's dialog commands, of which only the folder picker is served.
 * answer_dialog_command checks the command name and its JSON options, and rejects any mismatch
 * with an error that names the key. It then hands a FolderPickRequest to the picker and turns the
 * picker's later callback into the answer: the path as a JSON string, or null when the user
 * cancelled. picker_start_folder chooses where that picker opens.
 */
#include "shell/dialog.h"

#include <array>
#include <filesystem>
#include <system_error>

namespace veltrin {

namespace {

std::string invalid_arg(std::string_view key, std::string_view reason) {
  // The text always names dialog:open, because it is the only command that reaches these argument
  // checks.
  return "invalid args `" + std::string(key) + "` for command `" + std::string(kDialogOpen) + "`: " +
         std::string(reason);
}

}  // namespace

bool is_dialog_command(std::string_view name) {
  static constexpr std::array kNames{kDialogOpen, kDialogSave, kDialogMessage, kDialogAsk, kDialogConfirm};
  for (std::string_view n : kNames)
    if (n == name) return true;
  return false;
}

std::optional<std::string> picker_start_folder(const std::optional<std::string>& last_picked, const char* home) {
  const auto is_folder = [](const std::string& path) {
    std::error_code ec;
    // With the error_code overload, a missing or unreadable path does not throw; it simply counts
    // as not a folder.
    return std::filesystem::path(path).is_absolute() && std::filesystem::is_directory(path, ec);
  };
  if (last_picked && is_folder(*last_picked)) return last_picked;
  if (home != nullptr && is_folder(home)) return std::string(home);
  return std::nullopt;
}

void answer_dialog_command(Invocation& inv, const FolderPicker& picker) {
  // is_dialog_command also recognises save, message, ask and confirm, but they are answered here
  // as not found.
  if (inv.name != kDialogOpen) {
    inv.reject(command_not_found_text(inv.name));
    return;
  }
  const auto* args = std::get_if<nlohmann::json>(&inv.payload);
  if (args == nullptr || !args->is_object()) {
    inv.reject(invalid_arg("options", "expected an object"));
    return;
  }
  FolderPickRequest request;
  if (const auto it = args->find("title"); it != args->end() && !it->is_null()) {
    if (!it->is_string()) {
      inv.reject(invalid_arg("title", "expected a string"));
      return;
    }
    request.title = it->get<std::string>();
  }
  // Only one folder can be picked; say so rather than quietly answer something else.
  // null counts as not given, as it does for the title.
  if (const auto it = args->find("directory"); it != args->end() && !it->is_null() && *it != true) {
    inv.reject(invalid_arg("directory", "only folders can be picked"));
    return;
  }
  // For example, multiple: false or null is accepted, while multiple: true is rejected.
  if (const auto it = args->find("multiple"); it != args->end() && !it->is_null() && *it != false) {
    inv.reject(invalid_arg("multiple", "only one folder can be picked"));
    return;
  }
  // The reply channel is copied into the callback, so the answer can still be sent after inv
  // itself is gone.
  picker(request, [reply = inv.reply](std::optional<std::string> path) {
    reply({true, path ? json_string(*path) : "null"});
  });
}

}  // namespace veltrin
