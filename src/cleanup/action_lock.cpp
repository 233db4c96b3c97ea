/*
 * Takes an organization action's two locks, folder then side file, within one shared wait.
 */
#include "cleanup/action_lock.h"

#include <algorithm>
#include <string>

#include "base/path_text.h"

namespace veltrin {
namespace {

// A function-local static, so a test's override and the default share one value.
std::chrono::milliseconds& lock_wait() {
  static std::chrono::milliseconds wait = kActionLockWait;
  return wait;
}

}  // namespace

void set_action_lock_wait(std::chrono::milliseconds wait) { lock_wait() = wait; }

Result<ActionLock> lock_organization_actions(Connection& db) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  // SQLite gives no file name for an in-memory or temporary database, so nothing is locked.
  if (!file || !*file) return ActionLock();
  const auto lock_error = [](Error error) {
    return error.text == kActionLockBusyText ? error : fail("Could not lock the change log: " + error.text);
  };
  const auto deadline = std::chrono::steady_clock::now() + lock_wait();
  ActionLock lock;
  auto folder = FileLock::acquire_folder(parent_folder(file).value_or("."), lock_wait(), kActionLockBusyText);
  if (!folder) return lock_error(std::move(folder).take_error());
  lock.folder = std::move(*folder);
  // The file lock gets what the folder lock left of the wait, never below zero: of 15 s, with 4 s
  // spent, 11 s remain.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  auto held = FileLock::acquire(std::string(file) + ".actions-lock", std::max(left, std::chrono::milliseconds(0)),
                                kActionLockBusyText);
  if (!held) return lock_error(std::move(held).take_error());
  lock.file = std::move(*held);
  return lock;
}

}  // namespace veltrin
