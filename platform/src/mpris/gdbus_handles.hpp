#pragma once

#include <gio/gio.h>

#include <utility>

namespace lumetra {

/// Owns one reference of a GObject: unref on destruction; move only.
template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  /// Takes over a reference the caller already holds (a "transfer full" result).
  explicit GObjectRef(T* adopted) : object_(adopted) {}
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (object_) g_object_unref(object_);
  }

  /// The object, or null.
  T* get() const noexcept { return object_; }

 private:
  T* object_ = nullptr;
};

/// Owns one reference of parsed introspection data.
class NodeInfoRef {
 public:
  NodeInfoRef() = default;
  explicit NodeInfoRef(GDBusNodeInfo* adopted) : info_(adopted) {}
  NodeInfoRef(NodeInfoRef&& other) noexcept : info_(std::exchange(other.info_, nullptr)) {}
  NodeInfoRef& operator=(NodeInfoRef&& other) noexcept {
    std::swap(info_, other.info_);
    return *this;
  }
  NodeInfoRef(const NodeInfoRef&) = delete;
  NodeInfoRef& operator=(const NodeInfoRef&) = delete;
  ~NodeInfoRef() {
    if (info_) g_dbus_node_info_unref(info_);
  }

  /// The parsed data, or null.
  GDBusNodeInfo* get() const noexcept { return info_; }

 private:
  GDBusNodeInfo* info_ = nullptr;
};

/// Owns a GError: freed on destruction. Pass `out()` to a GLib call.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() {
    if (error_) g_error_free(error_);
  }

  /// Where the call writes its error.
  GError** out() noexcept { return &error_; }
  /// The error, or null.
  GError* get() const noexcept { return error_; }

 private:
  GError* error_ = nullptr;
};

}  // namespace lumetra
