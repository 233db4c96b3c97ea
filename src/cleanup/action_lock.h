#pragma once
// Organization actions of two running copies of the program on one data folder never
// interleave: an action and a revert each hold an exclusive lock of the database's log from
// their first write to their last. A second one waits for it, for a while.
#include <chrono>
#include <string_view>

#include "base/file_lock.h"
#include "base/result.h"
#include "store/database.h"

namespace veltrin {

inline constexpr std::chrono::milliseconds kActionLockWait{15'000};

inline constexpr std::string_view kActionLockBusyText =
    "Another running copy of Veltrin is carrying out or reverting an action in the same data folder. Nothing was "
    "changed; try again when it has finished.";

// Beside the database file ("veltrin.sqlite.actions-lock"). A database that lives in memory
// has no other user: nothing is locked.
Result<FileLock> lock_organization_actions(Connection& db);

// How long lock_organization_actions waits: kActionLockWait unless a test shortens it. Not
// for the program's own use.
void set_action_lock_wait(std::chrono::milliseconds wait);

}  // namespace veltrin
