// StateRegistry: application-wide values looked up by their type.
//
// Setup registers AppState here once; every command and job takes it back by
// type. Thread-safe: registration and lookups may come from any thread. The
// registry keeps each value alive for as long as the registry lives.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tarnwick {

class StateRegistry {
 public:
  // Registers `value` under T. If a T is registered already, the old one is
  // kept, the new one dropped, and the result is false.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered T, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;  // a leaf lock; guards values_
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace tarnwick
