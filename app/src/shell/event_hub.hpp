#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace lumetra {

/// The page's event listeners and the one road by which native events reach them.
/// Main thread only, except `emit_event_from_any_thread`.
class EventHub {
 public:
  explicit EventHub(WebKitWebView* view) : view_(view) {}

  /// Registers the page's handler id for `event`; returns the listener id the page releases it with.
  std::uint64_t listen(std::string event, std::uint64_t handler);
  /// Removes one listener; unknown ids are ignored.
  void unlisten(std::string_view event, std::uint64_t listener);
  /// A new document replaces the old one: its listeners are gone.
  void forget_all() { listeners_.clear(); }

  /// Delivers compact JSON `payload` to every listener of `event`. Failures of delivery are ignored.
  void emit(std::string_view event, std::string_view payload);

 private:
  struct Listener {
    std::string event;
    std::uint64_t id;
    std::uint64_t handler;
  };
  WebKitWebView* view_;
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

/// Emits through the window's hub from any thread: the delivery runs on the main thread. Silently does nothing
/// before the window exists or after it is gone.
void emit_event_from_any_thread(std::string event, std::string payload);

/// The hub of the window "main" (set by the window while it lives); main thread only.
void set_main_event_hub(EventHub* hub);

}  // namespace lumetra
