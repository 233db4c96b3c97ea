/*
 * Maps each command name to a handler that reads its arguments through CommandCall, looks up the
 * AppState, calls one operation and answers with the matching JSON writer. dispatch_command
 * searches the fixed table in order by name, so the first row with a matching name wins, and
 * command_names lists the same table. Each handler returns as soon as a reader gives nothing,
 * because the invocation has then already been rejected.
 */
#include "commands/commands.h"

#include <array>

#include "ai/ai_cleanup.h"
#include "ai/interpret_search.h"
#include "cleanup/action_history.h"
#include "cleanup/execute_suggestion.h"
#include "cleanup/suggestion_rules.h"
#include "file_index/folder_scan.h"
#include "file_index/index_views.h"
#include "file_index/reveal.h"
#include "file_index/scan_roots.h"
#include "file_index/search.h"
#include "commands/command_call.h"

namespace veltrin {
namespace {

struct CommandRow {
  std::string_view name;
  // A plain function pointer, so each row's lambda must capture nothing and the table can be
  // constexpr.
  void (*run)(CommandCall& call);
};

// Rows in table order; each reads its payload arguments first, then the state.
constexpr std::array kCommands{
    CommandRow{"reveal_file",
               [](CommandCall& c) {
                 // reveal_file uses no index, and this is the only row that never looks up the
                 // state.
                 auto path = c.text("path");
                 if (!path) return;
                 c.answer_null(reveal_file(*path));
               }},
    CommandRow{"search_files",
               [](CommandCall& c) {
                 // A request that cannot be read rejects the call before the state is checked.
                 auto request = c.search_request("request");
                 if (!request) return;
                 auto* state = c.state();
                 if (!state) return;
                 c.answer_list(search_files(*state, *request), file_record_to_json);
               }},
    CommandRow{"recent_files",
               [](CommandCall& c) {
                 // limit is required here, unlike cleanup_suggestions, where it may be absent or
                 // null.
                 auto limit = c.integer("limit");
                 if (!limit) return;
                 auto* state = c.state();
                 if (!state) return;
                 c.answer_list(recent_files(*state, *limit), file_record_to_json);
               }},
    CommandRow{"add_scan_root",
               [](CommandCall& c) {
                 auto path = c.text("path");
                 if (!path) return;
                 auto* state = c.state();
                 if (!state) return;
                 // Answers with the scan-root list that add_scan_root returns, not just the new
                 // root.
                 c.answer_list(add_scan_root(*state, *path), scan_root_to_json);
               }},
    CommandRow{"list_scan_roots",
               [](CommandCall& c) {
                 // No arguments: the state lookup is the only rejection possible before the
                 // operation runs.
                 auto* state = c.state();
                 if (!state) return;
                 c.answer_list(list_scan_roots(*state), scan_root_to_json);
               }},
    CommandRow{"scan_for_search",
               [](CommandCall& c) {
                 auto request = c.search_request("request");
                 if (!request) return;
                 auto* state = c.state();
                 if (!state) return;
                 // One summary value, so answer rather than answer_list.
                 c.answer(scan_for_search(*state, *request), scan_summary_to_json);
               }},
    CommandRow{"dashboard_stats",
               [](CommandCall& c) {
                 auto* state = c.state();
                 if (!state) return;
                 c.answer(dashboard_stats(*state), dashboard_stats_to_json);
               }},
    CommandRow{"remove_scan_root",
               [](CommandCall& c) {
                 auto id = c.integer("id");
                 if (!id) return;
                 auto* state = c.state();
                 if (!state) return;
                 c.answer_list(remove_scan_root(*state, *id), scan_root_to_json);
               }},
    CommandRow{"cleanup_suggestions",
               [](CommandCall& c) {
                 // An empty outer optional means rejected; the inner one, possibly empty, is
                 // passed on so cleanup_suggestions can apply its default of 8.
                 auto limit = c.optional_integer("limit");
                 if (!limit) return;
                 auto* state = c.state();
                 if (!state) return;
                 c.answer_list(cleanup_suggestions(*state, *limit), cleanup_suggestion_to_json);
               }},
    CommandRow{"ai_interpret_search",
               [](CommandCall& c) {
                 auto description = c.text("description");
                 if (!description) return;
                 // looked up as for every command; the interpretation itself reads no database
                 if (!c.state()) return;
                 c.answer(ai_interpret_search(*description), search_interpretation_to_json);
               }},
    CommandRow{"list_file_extensions",
               [](CommandCall& c) {
                 auto* state = c.state();
                 if (!state) return;
                 c.answer_list(list_file_extensions(*state), text_to_json);
               }},
    CommandRow{"list_folder_children",
               [](CommandCall& c) {
                 // parentPath may be absent or null; list_folder_children then receives an empty
                 // optional.
                 auto parent = c.optional_text("parentPath");
                 if (!parent) return;
                 auto* state = c.state();
                 if (!state) return;
                 c.answer_list(list_folder_children(*state, *parent), folder_child_to_json);
               }},
    CommandRow{"ai_cleanup_suggestions",
               [](CommandCall& c) {
                 // Same argument rules as cleanup_suggestions; the possibly empty limit goes to
                 // the AI variant unchanged.
                 auto limit = c.optional_integer("limit");
                 if (!limit) return;
                 auto* state = c.state();
                 if (!state) return;
                 c.answer_list(ai_cleanup_suggestions(*state, *limit), cleanup_suggestion_to_json);
               }},
    CommandRow{"list_organization_actions",
               [](CommandCall& c) {
                 auto* state = c.state();
                 if (!state) return;
                 c.answer_list(list_organization_actions(*state), organization_action_to_json);
               }},
    CommandRow{"execute_cleanup_suggestion",
               [](CommandCall& c) {
                 // The suggestion is read before the remark, so a bad suggestion is reported even
                 // when the remark is also bad.
                 auto suggestion = c.cleanup_suggestion("suggestion");
                 if (!suggestion) return;
                 auto remark = c.optional_text("remark");
                 if (!remark) return;
                 // The folder is passed as a callback rather than a path, so app_data_dir runs
                 // only when execute_cleanup_suggestion invokes it; the reference points into the
                 // invocation, which outlives this call.
                 AppHandle& app = c.app();
                 auto* state = c.state();
                 if (!state) return;
                 c.answer(execute_cleanup_suggestion(*state, *suggestion, *remark, [&app] { return app.app_data_dir(); }),
                          organization_action_to_json);
               }},
    CommandRow{"revert_organization_action",
               [](CommandCall& c) {
                 // id is required; the answer is the action list revert_organization_action
                 // returns.
                 auto id = c.integer("id");
                 if (!id) return;
                 auto* state = c.state();
                 if (!state) return;
                 c.answer_list(revert_organization_action(*state, *id), organization_action_to_json);
               }},
};

}  // namespace

bool dispatch_command(Invocation& inv) {
  for (const auto& row : kCommands) {
    // Exact byte comparison of the name; if no row matches, the loop falls through to false and
    // nothing is answered.
    if (row.name != inv.name) continue;
    // CommandCall only borrows the invocation; the row answers or rejects through it.
    CommandCall call(inv);
    row.run(call);
    return true;
  }
  return false;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  // Same order as the table, which is also the order dispatch_command searches.
  for (const auto& row : kCommands) names.push_back(row.name);
  return names;
}

}  // namespace veltrin
