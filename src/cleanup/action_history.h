#pragma once
// The change log of organization actions, and reverting one of them.
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "records/records.h"
#include "store/app_state.h"

namespace veltrin {

inline constexpr std::int64_t kListedActions = 30;

// Each takes the AppState lock itself.
Result<std::vector<OrganizationAction>> list_organization_actions(AppState& state);
// Moves the action's files back, last first, re-indexes them, marks the action reverted and
// answers the refreshed list. A file already at its original path is passed over; one that
// cannot come back (missing, or its original path taken) does not stop the others, but
// leaves the action open with the text of the first such file.
Result<std::vector<OrganizationAction>> revert_organization_action(AppState& state, std::int64_t id);

// The caller holds the lock.
Result<std::vector<OrganizationAction>> load_organization_actions(Connection& db);
Result<std::vector<OrganizationActionFile>> load_action_files(Connection& db, std::int64_t action_id);

}  // namespace veltrin
