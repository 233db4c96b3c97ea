#pragma once
// The one connection to the index database, reachable only through its lock: a body that
// forgets the lock has no connection to use, and does not compile.
#include <mutex>

#include "store/database.h"

namespace veltrin {

// Holds the lock for as long as it lives and hands out the connection meanwhile.
class LockedConnection {
 public:
  Connection& operator*() const& { return *connection_; }
  Connection* operator->() const& { return connection_; }
  // The connection must not outlive the lock: `*state.lock()` does not compile.
  Connection& operator*() const&& = delete;
  Connection* operator->() const&& = delete;

 private:
  friend class AppState;
  LockedConnection(std::mutex& mutex, Connection& connection) : lock_(mutex), connection_(&connection) {}
  std::unique_lock<std::mutex> lock_;
  Connection* connection_;
};

class AppState {
 public:
  explicit AppState(Connection c) : connection_(std::move(c)) {}

  // Waits for the lock; a body keeps the result for all of its database work.
  [[nodiscard]] LockedConnection lock() { return LockedConnection(mutex_, connection_); }

 private:
  std::mutex mutex_;
  Connection connection_;
  friend struct AppStateTestAccess;  // tests reach the connection of a state they alone use
};

}  // namespace veltrin
