#pragma once
// The one connection to the index database, reachable only through its lock.
#include <mutex>

#include "store/database.h"

namespace veltrin {

struct AppState {
  explicit AppState(Connection c) : connection(std::move(c)) {}
  std::mutex mutex;
  Connection connection;
};

}  // namespace veltrin
