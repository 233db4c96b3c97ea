#pragma once
// The shell's registry of managed state: one value per type, the first one kept.
#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace veltrin {

class StateRegistry {
 public:
  // Stores the value unless one of its type is there already; a value not stored
  // is destroyed here (for the AppState: its connection is closed). Returns whether it was stored.
  template <class T>
  bool manage(std::unique_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::shared_ptr<T>(std::move(value));
    return inserted;
  }

  template <class T>
  T* find() {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>&>(it->second).get();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace veltrin
