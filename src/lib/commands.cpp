/*
 * Maps a command name to a handler that reads its arguments through CommandCall, fetches the
 * AppState and answers with a JSON list of scan roots. dispatch_command runs the first row whose
 * name matches and reports whether any row matched. command_names lists the table's names in table
 * order.
 */
#include "lib/commands.h"

#include <array>

#include "file_index/scan_roots.h"
#include "lib/command_call.h"

namespace veltrin {
namespace {

struct CommandRow {
  std::string_view name;
  void (*run)(CommandCall& call);
};

// Rows in table order; each reads its payload arguments first, then the state.
constexpr std::array kCommands{
    CommandRow{"add_scan_root",
               [](CommandCall& c) {
                 // When an argument or the state is missing, the handler returns without calling
                 // answer_list, and dispatch_command still returns true.
                 auto path = c.text("path");
                 if (!path) return;
                 auto* state = c.state();
                 if (!state) return;
                 c.answer_list(add_scan_root(*state, *path), scan_root_to_json);
               }},
    CommandRow{"list_scan_roots",
               [](CommandCall& c) {
                 auto* state = c.state();
                 if (!state) return;
                 c.answer_list(list_scan_roots(*state), scan_root_to_json);
               }},
    CommandRow{"remove_scan_root",
               [](CommandCall& c) {
                 auto id = c.integer("id");
                 if (!id) return;
                 auto* state = c.state();
                 if (!state) return;
                 c.answer_list(remove_scan_root(*state, *id), scan_root_to_json);
               }},
};

}  // namespace

bool dispatch_command(Invocation& inv) {
  for (const auto& row : kCommands) {
    // Names are compared exactly. An unknown name falls through to return false, leaving the
    // caller to handle it.
    if (row.name != inv.name) continue;
    CommandCall call(inv);
    row.run(call);
    return true;
  }
  return false;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& row : kCommands) names.push_back(row.name);
  return names;
}

}  // namespace veltrin
