#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "os/credential_store.hpp"

namespace corvane::auth {

// A credential store whose reads, after the first `free_reads`, wait until the test
// opens it, as a Secret Service that is slow to answer. A read that waits longer
// than `patience` goes through anyway, so a fault that blocks the test's own thread
// fails the test instead of hanging it.
class GatedCredentialStore final : public os::CredentialStore {
 public:
  static constexpr auto patience = std::chrono::seconds(30);

  explicit GatedCredentialStore(os::CredentialStore& inner, std::size_t free_reads = 0)
      : m_inner(inner), m_free_reads(free_reads) {}

  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  std::size_t waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting;
  }

  Result<os::CredentialEntry, os::CredentialError> entry(std::string_view service, std::string_view account) override {
    return m_inner.entry(service, account);
  }
  Result<void, os::CredentialError> set_secret(const os::CredentialEntry& e, std::string_view secret) override {
    return m_inner.set_secret(e, secret);
  }
  Result<os::StoredSecret, os::CredentialError> get_secret(const os::CredentialEntry& e) override {
    {
      std::unique_lock lock(m_mutex);
      if (m_free_reads > 0) {
        --m_free_reads;
      } else {
        ++m_waiting;
        m_changed.wait_for(lock, patience, [&] { return m_open; });
        --m_waiting;
      }
    }
    return m_inner.get_secret(e);
  }
  Result<void, os::CredentialError> delete_entry(const os::CredentialEntry& e) override {
    return m_inner.delete_entry(e);
  }

 private:
  os::CredentialStore& m_inner;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_free_reads;
  std::size_t m_waiting = 0;
  bool m_open = false;
};

}  // namespace corvane::auth
