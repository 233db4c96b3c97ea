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

// What an action or a revert holds: the lock of the database's folder, which a lock file
// deleted or replaced meanwhile cannot dodge, and the lock of the file beside the database
// ("veltrin.sqlite.actions-lock"), which file systems that lock no folders (NFS) still keep.
struct ActionLock {
  FileLock folder;
  FileLock file;  // let go first

  bool held() const { return folder.held() || file.held(); }
};

// A database that lives in memory has no other user: nothing is locked. The folder first, so
// copies that lock both always take them in one order.
Result<ActionLock> lock_organization_actions(Connection& db);

// How long lock_organization_actions waits: kActionLockWait unless a test shortens it. Not
// for the program's own use.
void set_action_lock_wait(std::chrono::milliseconds wait);

}  // namespace veltrin
