#include "store/transaction.h"

#include <chrono>

namespace veltrin {

Result<WriteTransaction> WriteTransaction::begin(Connection& db) {
  if (auto st = db.execute_batch("BEGIN IMMEDIATE"); !st) return std::move(st).take_error();
  return WriteTransaction(db);
}

Status WriteTransaction::commit() {
  auto stmt = db_->prepare("COMMIT");
  if (!stmt) return std::move(stmt).take_error();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  while (true) {
    const int rc = sqlite3_step(stmt->handle());
    if (rc == SQLITE_DONE) break;
    // A busy COMMIT keeps the transaction open, so it can simply run again.
    if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
      return fail(db_->error_text(rc));
    sqlite3_reset(stmt->handle());
    sqlite3_sleep(5);
  }
  db_ = nullptr;
  return {};
}

WriteTransaction::~WriteTransaction() {
  // SQLite may have rolled back already (a full disk, RAISE(ROLLBACK)).
  if (db_ && !sqlite3_get_autocommit(db_->handle())) (void)db_->execute_batch("ROLLBACK");
}

}  // namespace veltrin
