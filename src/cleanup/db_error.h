#pragma once
// The store already words every database failure as the page is shown it: SQLite's own
// message for a failed call, or its description of a NULL or mistyped column.
#include <utility>

#include "base/result.h"

namespace veltrin {

template <class T>
Error db_error_text(Result<T>&& failed) {
  return std::move(failed).take_error();
}

}  // namespace veltrin
