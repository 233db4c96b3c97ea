#pragma once
// A write transaction that behaves beside a second copy of the program on the same database.
#include <optional>

#include "base/result.h"
#include "store/database.h"

namespace veltrin {

class WriteTransaction {
 public:
  // BEGIN IMMEDIATE: takes the write lock up front, so the wait for another copy's
  // writer happens here, within the busy timeout, and never half-way through.
  static Result<WriteTransaction> begin(Connection& db);

  // COMMIT; while readers of another copy keep it from finishing, it waits and tries again
  // within the busy timeout instead of giving the work up.
  Status commit();

  // An open transaction that was not committed rolls back.
  ~WriteTransaction();
  WriteTransaction(WriteTransaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

 private:
  explicit WriteTransaction(Connection& db) : db_(&db) {}
  Connection* db_;  // null once committed or moved from
};

}  // namespace veltrin
