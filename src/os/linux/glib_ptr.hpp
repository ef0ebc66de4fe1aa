#pragma once

#include <utility>

#include <glib-object.h>

namespace corvane::os {

// Owns one GLib handle and lets it go with `Release` (a GObject reference unless
// another function is named). It takes only what the caller owns: a "transfer full"
// result, or a reference taken with glib_ref(). A borrowed ("transfer none") handle
// stays a plain pointer. A floating reference (a new GVariant, a new widget) is left
// to whatever sinks it and is never put in here.
template <class T, auto Release = &g_object_unref>
class glib_ptr {
 public:
  glib_ptr() = default;
  explicit glib_ptr(T* owned) noexcept : m_ptr(owned) {}
  glib_ptr(glib_ptr&& other) noexcept : m_ptr(other.release()) {}
  glib_ptr& operator=(glib_ptr&& other) noexcept {
    reset(other.release());
    return *this;
  }
  glib_ptr(const glib_ptr&) = delete;
  glib_ptr& operator=(const glib_ptr&) = delete;
  ~glib_ptr() { reset(); }

  T* get() const noexcept { return m_ptr; }
  T& operator*() const noexcept { return *m_ptr; }
  T* operator->() const noexcept { return m_ptr; }
  explicit operator bool() const noexcept { return m_ptr != nullptr; }

  T* release() noexcept { return std::exchange(m_ptr, nullptr); }
  void reset(T* owned = nullptr) noexcept {
    if (T* old = std::exchange(m_ptr, owned)) Release(old);
  }
  // For a call that hands its result back through a `T**` argument, as GError
  // reports do: whatever was held is let go first, so nothing is overwritten unowned.
  T** out() noexcept {
    reset();
    return &m_ptr;
  }

 private:
  T* m_ptr = nullptr;
};

// A new reference to a GObject that somebody else owns.
template <class T>
glib_ptr<T> glib_ref(T* borrowed) {
  if (borrowed != nullptr) g_object_ref(borrowed);
  return glib_ptr<T>(borrowed);
}

inline void free_object_list(GList* list) { g_list_free_full(list, g_object_unref); }

using glib_string = glib_ptr<char, &g_free>;
using glib_strv = glib_ptr<char*, &g_strfreev>;
using glib_error = glib_ptr<GError, &g_error_free>;
using glib_variant = glib_ptr<GVariant, &g_variant_unref>;
using glib_bytes = glib_ptr<GBytes, &g_bytes_unref>;
using glib_hash_table = glib_ptr<GHashTable, &g_hash_table_unref>;
// A list that owns a reference to each of its GObject items.
using glib_object_list = glib_ptr<GList, &free_object_list>;

}  // namespace corvane::os
