#include "shell/event_hub.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "shell/bridge_scripts.hpp"

namespace lumetra {
namespace {

EventHub* main_hub = nullptr;

struct PendingEmit {
  std::string event;
  std::string payload;
};

}  // namespace

std::uint64_t EventHub::listen(std::string event, std::uint64_t handler) {
  std::uint64_t id = next_id_++;
  listeners_.push_back({std::move(event), id, handler});
  return id;
}

void EventHub::unlisten(std::string_view event, std::uint64_t listener) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.event == event && l.id == listener; });
}

void EventHub::emit(std::string_view event, std::string_view payload) {
  for (const Listener& listener : listeners_) {
    if (listener.event != event) continue;
    std::string detail = "[" + std::to_string(listener.handler) + "," + javascript_string(event) + "," +
                         std::to_string(listener.id) + "," + javascript_string(payload) + "]";
    // `detail` is built from JSON-safe pieces: the event name and payload as string literals, the ids as numbers;
    // it is handed to the page as one more string literal so the page world parses it itself.
    std::string script = "window.dispatchEvent(new CustomEvent(\"lumetra:event\", { detail: JSON.stringify(" +
                         detail + ") }));";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), bridge_world,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void set_main_event_hub(EventHub* hub) { main_hub = hub; }

void emit_event_from_any_thread(std::string event, std::string payload) {
  auto* pending = new PendingEmit{std::move(event), std::move(payload)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* emit = static_cast<PendingEmit*>(data);
        if (main_hub) main_hub->emit(emit->event, emit->payload);
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<PendingEmit*>(data); });
}

}  // namespace lumetra
