#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>

namespace corvane::shell {

// Objects the application registers once and every handler fetches by type. The
// registry owns them for the life of the application; handlers borrow them.
class StateRegistry {
 public:
  // Registers `value` as the object of type T. False, and nothing changes, when one
  // is registered already.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return insert(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }

  // The registered object of type T, or nullptr. It is never removed or replaced,
  // so the pointer stays valid as long as the application.
  template <class T>
  T* try_get() const {
    return static_cast<T*>(find(std::type_index(typeid(T))));
  }

 private:
  bool insert(std::type_index type, std::shared_ptr<void> value);
  void* find(std::type_index type) const;

  mutable std::mutex m_mutex;
  std::map<std::type_index, std::shared_ptr<void>> m_objects;
};

}  // namespace corvane::shell
