#pragma once

#include <mutex>
#include <utility>

namespace corvane {

// A value reachable only while its mutex is held, so no path can read or change it
// without the lock.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value; }

   private:
    friend class Guarded;
    Lock(std::mutex& mutex, T& value) : m_lock(mutex), m_value(&value) {}
    std::unique_lock<std::mutex> m_lock;
    T* m_value;
  };

  Guarded() = default;
  explicit Guarded(T value) : m_value(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Lock lock() { return Lock(m_mutex, m_value); }

 private:
  std::mutex m_mutex;
  T m_value{};
};

}  // namespace corvane
