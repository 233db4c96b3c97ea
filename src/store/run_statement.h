#pragma once
// One statement that returns no rows: prepared, bound by the caller, run to completion.
#include <string_view>
#include <utility>

#include "base/result.h"
#include "store/database.h"

namespace veltrin {

template <class Bind>
Status run_statement(Connection& db, std::string_view sql, Bind bind) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  bind(*stmt);
  return stmt->run();
}

}  // namespace veltrin
