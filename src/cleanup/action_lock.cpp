#include "cleanup/action_lock.h"

#include <string>

namespace veltrin {
namespace {

std::chrono::milliseconds& lock_wait() {
  static std::chrono::milliseconds wait = kActionLockWait;
  return wait;
}

}  // namespace

void set_action_lock_wait(std::chrono::milliseconds wait) { lock_wait() = wait; }

Result<FileLock> lock_organization_actions(Connection& db) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  if (!file || !*file) return FileLock();
  auto lock = FileLock::acquire(std::string(file) + ".actions-lock", lock_wait(), kActionLockBusyText);
  if (!lock && lock.error() != kActionLockBusyText) return fail("Could not lock the change log: " + lock.error());
  return lock;
}

}  // namespace veltrin
