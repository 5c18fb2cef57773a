// Owning pointers for the GLib, GObject and WebKit handles the host holds, so that every
// reference taken is released exactly once, whichever way the code leaves; and signal
// connections whose C++ handler is owned by the connection itself.
// Any thread; the objects themselves keep their own threading rules.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace platform {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// A strong reference to a GObject, released with g_object_unref.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Adopts a reference the caller already owns (a *_new or transfer-full result).
template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Takes a new reference on a borrowed object.
template <typename T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// Memory from g_malloc (strings returned transfer-full by GLib).
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};

using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

template <typename Signature>
struct SignalTrampoline;

template <typename R, typename Instance, typename... Args>
struct SignalTrampoline<R(Instance*, Args...)> {
  template <typename Handler>
  static R call(Instance* instance, Args... args, gpointer data) noexcept {
    return (*static_cast<Handler*>(data))(instance, args...);
  }
};

// Connects `handler` to `signal` of `instance`. `Signature` is the signal's C signature
// without the trailing user data, for example void(GtkNativeDialog*, gint). The connection
// owns the handler: GLib destroys it (its destroy notify) when the handler is disconnected
// or the instance is finalized, so it is never leaked and never called after. The handler
// must not throw: it runs inside a C callback.
template <typename Signature, typename Handler>
gulong connectOwned(gpointer instance, const char* signal, Handler handler) {
  auto owned = std::make_unique<Handler>(std::move(handler));
  return g_signal_connect_data(
      instance, signal,
      reinterpret_cast<GCallback>(&SignalTrampoline<Signature>::template call<Handler>),
      owned.release(),
      [](gpointer data, GClosure*) { std::unique_ptr<Handler>(static_cast<Handler*>(data)); },
      GConnectFlags{});
}

}  // namespace platform
