#pragma once
// The dialog component's commands. The page may only use the folder picker.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invocation.h"

namespace veltrin {

inline constexpr std::string_view kDialogOpen = "dialog:open";
inline constexpr std::string_view kDialogSave = "dialog:save";
inline constexpr std::string_view kDialogMessage = "dialog:message";
inline constexpr std::string_view kDialogAsk = "dialog:ask";
inline constexpr std::string_view kDialogConfirm = "dialog:confirm";

bool is_dialog_command(std::string_view name);

struct FolderPickRequest {
  std::string title;
};
// Called once with the chosen folder, or nullopt when the user cancelled.
using FolderPicked = std::function<void(std::optional<std::string>)>;
using FolderPicker = std::function<void(const FolderPickRequest&, FolderPicked)>;

// The folder the picker opens on: the one picked last while it is still a folder, else
// the home folder (an absolute one), else none, and the picker chooses. home may be null.
std::optional<std::string> picker_start_folder(const std::optional<std::string>& last_picked, const char* home);

// Answers "dialog:open" ({title, directory: true, multiple: false}) through the picker;
// the answer is the path text or null, possibly after this returns.
void answer_dialog_command(Invocation& inv, const FolderPicker& picker);

}  // namespace veltrin
