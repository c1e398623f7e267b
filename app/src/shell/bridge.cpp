/*
 * Carries calls from the page to the program and their answers back. `on_message` checks the call
 * key, then the permission, then offers the call to the shell's own commands and last to
 * `ProgramCommands`. Each path answers through a responder, which may be called on any thread and
 * hands the reply to the main one. The state is shared by the bridge, the signal handler and the
 * answers still owed, so a late answer finds valid memory and is dropped if the bridge or the
 * document is gone.
 */
#include "shell/bridge.hpp"

#include <algorithm>
#include <vector>

#include <webkit2/webkit2.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "shell/bridge_scripts.hpp"
#include "shell/dialogs.hpp"
#include "shell/event_hub.hpp"
#include "shell/permissions.hpp"

namespace lumetra {

// Can outlive the `Bridge` while an answer is pending. `view` and `events` are borrowed, so
// holding this state does not keep them alive.
struct Bridge::State {
  WebKitWebView* view;
  std::string key;
  EventHub& events;
  ProgramCommands commands;
  // Each call notes this number, and its answer is delivered only if it is still the same: a call
  // made at 3 and answered at 4 gets nothing.
  std::uint64_t generation = 0;
  bool alive = true;
  // While these two are empty the real file dialogs are shown; otherwise the dialogs are answered
  // from them.
  std::vector<std::string> scripted_open;
  std::string scripted_save;
};

namespace {

// One answer owed to the page. Owned by the responder; the reply object is touched on the main thread only.
struct PendingAnswer {
  std::shared_ptr<Bridge::State> bridge;
  std::uint64_t generation;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Atomic because copies of one responder can be called from different threads.
  std::atomic<bool> answered{false};

  ~PendingAnswer() {
    // Carries the two pointers on their own, since the `PendingAnswer` is already destroyed when
    // the callback runs later on the main thread.
    struct Objects {
      WebKitScriptMessageReply* reply;
      JSCContext* context;
    };
    // The last copy of a responder may be dropped on a worker thread; WebKit objects are released on the main one.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* objects = static_cast<Objects*>(data);
          webkit_script_message_reply_unref(objects->reply);
          g_object_unref(objects->context);
          delete objects;
          return G_SOURCE_REMOVE;
        },
        new Objects{reply, context});
  }
};

void answer_on_main_thread(std::shared_ptr<PendingAnswer> pending, CommandReply reply) {
  // Every answer starts with "1" (a JSON value follows) or "0" (an error text follows); the bridge splits it.
  std::string text = reply ? "1" + *reply : "0" + reply.error();
  // Checked here and not when the answer is given, because the page can change while the answer
  // waits for the main loop.
  if (!pending->bridge->alive || pending->generation != pending->bridge->generation) return;
  JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
}

struct Delivery {
  std::shared_ptr<PendingAnswer> pending;
  CommandReply reply;
};

Responder make_responder(std::shared_ptr<PendingAnswer> pending) {
  return [pending](CommandReply reply) {
    // `exchange` gives back the old value, so of several answers, even simultaneous ones, exactly
    // one goes on and the rest are ignored.
    if (pending->answered.exchange(true)) return;
    // The responder and its answer may live on a worker thread; the last reference must die on the main thread.
    auto* delivery = new Delivery{pending, std::move(reply)};
    // Runs the callback at once when the caller may own the main context and queues it otherwise;
    // the last function frees the delivery afterwards in both cases.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* d = static_cast<Delivery*>(data);
          answer_on_main_thread(std::move(d->pending), std::move(d->reply));
          return G_SOURCE_REMOVE;
        },
        delivery, [](gpointer data) { delete static_cast<Delivery*>(data); });
  };
}

bool same_key(std::string_view given, std::string_view expected) {
  // Constant time in the key's length, so a wrong guess tells nothing about how much of it was right.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  // Bits are only ever added, so a mismatch cannot cancel out: "ab" against "abc" starts at 1 for
  // the length and stays nonzero.
  for (size_t i = 0; i < expected.size(); ++i)
    difference |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ expected[i]);
  return difference == 0;
}

// Gives an empty text for anything but a string, including an index past the end, so a short
// message leads to an empty command name and not to a crash.
std::string string_property(JSCValue* array, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  std::string text;
  if (jsc_value_is_string(item)) {
    char* raw = jsc_value_to_string(item);
    text = raw;
    g_free(raw);
  }
  g_object_unref(item);
  return text;
}

CommandReply event_command(Bridge::State& bridge, const std::string& name, const std::string& arguments) {
  // With `false` as the last argument broken JSON throws nothing; it yields a value that is no
  // object and is refused by the next check.
  auto args = nlohmann::json::parse(arguments, nullptr, false);
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
    return std::unexpected("invalid args `event` for command `" + name + "`");
  std::string event = args["event"];
  if (name == "plugin:event|listen") {
    // Accepts whole numbers from 0 up: 7 passes, while -1, 7.5 and "7" are refused before the
    // conversion.
    if (!args.contains("handler") || !args["handler"].is_number_unsigned())
      return std::unexpected("invalid args `handler` for command `" + name + "`");
    // The number returned here is what the page later sends as `eventId` to stop listening.
    return std::to_string(bridge.events.listen(event, args["handler"].get<std::uint64_t>()));
  }
  if (name == "plugin:event|unlisten") {
    if (!args.contains("eventId") || !args["eventId"].is_number_unsigned())
      return std::unexpected("invalid args `eventId` for command `" + name + "`");
    bridge.events.unlisten(event, args["eventId"].get<std::uint64_t>());
    return "null";
  }
  // plugin:event|emit: the shell's own emitter. Never granted to the page, so no call from it gets here.
  bridge.events.emit(event, args.contains("payload") ? args["payload"].dump() : "null");
  return "null";
}

// Returns false when no handler serves the name.
bool shell_command(Bridge::State& bridge, const std::string& name, const std::string& arguments,
                   const Responder& respond) {
  if (name.starts_with("plugin:event|")) {
    respond(event_command(bridge, name, arguments));
    return true;
  }
  if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
    auto args = nlohmann::json::parse(arguments, nullptr, false);
    // Missing or unusable options count as none given, so a dialog call is not refused because of
    // them.
    nlohmann::json options = args.is_object() && args.contains("options") ? args["options"] : nlohmann::json::object();
    if (!options.is_object()) options = nlohmann::json::object();
    if (name == "plugin:dialog|open" && !bridge.scripted_open.empty()) {
      // Only the JSON value true asks for several files; 1 or "true" does not.
      bool multiple = options.contains("multiple") && options["multiple"] == true;
      nlohmann::json paths = bridge.scripted_open;
      // With /a and /b scripted, a call for several files gets the array of both, any other call
      // just the string "/a".
      respond((multiple ? paths : paths[0]).dump());
      return true;
    }
    if (name == "plugin:dialog|save" && !bridge.scripted_save.empty()) {
      respond(nlohmann::json(bridge.scripted_save).dump());
      return true;
    }
    // GTK returns the topmost widget even if that is no window, so the type is checked and the
    // dialog opens without a parent in that case.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(bridge.view));
    run_file_dialog(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, name == "plugin:dialog|save", options, respond);
    // True says only that the name is served here; the answer itself is left to `respond`.
    return true;
  }
  return false;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  // A copy of the pointer, so the state stays alive through this call even if the bridge is
  // destroyed during it.
  auto bridge = *static_cast<std::shared_ptr<Bridge::State>*>(data);
  auto pending = std::make_shared<PendingAnswer>();
  pending->bridge = bridge;
  pending->generation = bridge->generation;
  // The answer may come long after this handler returns, so the reply and the context each get a
  // reference of their own, released in `~PendingAnswer`.
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  Responder respond = make_responder(pending);

  // The bridge posts [key, command, arguments as JSON text]; anything else did not come from it.
  bool well_formed = jsc_value_is_array(message);
  std::string key = well_formed ? string_property(message, 0) : "";
  // Tested before the command name is read, so a message without the key learns nothing about
  // which commands exist.
  if (!well_formed || !same_key(key, bridge->key)) {
    respond(std::unexpected(std::string("call refused: missing or wrong call key")));
    return TRUE;
  }
  CommandCall call{string_property(message, 1), string_property(message, 2), respond};
  // Stands before both groups of handlers, so the shell's own commands need a grant just like the
  // program's.
  if (auto admitted = check_command_permission(call.name); !admitted) {
    respond(std::unexpected(admitted.error()));
    return TRUE;
  }
  // The shell comes first: a name it serves never reaches `ProgramCommands`.
  if (shell_command(*bridge, call.name, call.arguments, respond)) return TRUE;
  if (!bridge->commands(call)) respond(std::unexpected(command_not_found(call.name)));
  // Tells WebKit that the reply is taken care of, also when it is sent later.
  return TRUE;
}

}  // namespace

Bridge::Bridge(WebKitWebView* view, WebKitUserContentManager* manager, std::string key, EventHub& events,
               ProgramCommands commands)
    : state_(std::make_shared<State>(view, std::move(key), events, std::move(commands))), manager_(manager) {
  const char* own_origin[] = {"lumetra://localhost/*", nullptr};
  std::string bridge_source = bridge_script(state_->key);
  // The call key is part of this script's source, so it runs in a script world of its own, whose
  // variables the page's scripts cannot see. The facade below goes into the page's world.
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      bridge_world, own_origin, nullptr);
  std::string facade_source(facade_script());
  WebKitUserScript* facade =
      webkit_user_script_new(facade_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_origin, nullptr);
  // The bridge is added ahead of the facade, and both run at document start, before the page's own
  // scripts.
  webkit_user_content_manager_add_script(manager_, bridge);
  webkit_user_content_manager_add_script(manager_, facade);
  webkit_user_script_unref(bridge);
  webkit_user_script_unref(facade);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, bridge_handler, bridge_world);
  // The part after `::` limits the signal to messages for this one handler name.
  std::string signal = std::string("script-message-with-reply-received::") + bridge_handler;
  // The connection owns a heap copy of the shared pointer, and the function passed after it
  // deletes that copy when the handler is disconnected.
  signal_ = g_signal_connect_data(
      manager_, signal.c_str(), G_CALLBACK(on_message), new std::shared_ptr<State>(state_),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); }, GConnectFlags(0));
}

Bridge::~Bridge() {
  // Answers still owed hold the state and may arrive after this destructor; the flag makes them
  // end without touching the page.
  state_->alive = false;
  g_signal_handler_disconnect(manager_, signal_);
  webkit_user_content_manager_unregister_script_message_handler_in_world(manager_, bridge_handler, bridge_world);
}

// To be called when the view begins another document, so that answers owed to the previous one are
// dropped.
void Bridge::new_document() { ++state_->generation; }

void Bridge::answer_open_dialogs_with(std::string paths) {
  state_->scripted_open.clear();
  std::size_t from = 0;
  // Splits at newlines and skips empty pieces: "/a\n\n/b" gives /a and /b. The last piece sets
  // `from` to one past the size, which ends the loop. An empty text leaves the list empty and so
  // brings back the real dialog.
  while (from <= paths.size()) {
    const std::size_t end = std::min(paths.find('\n', from), paths.size());
    if (end > from) state_->scripted_open.push_back(paths.substr(from, end - from));
    from = end + 1;
  }
}

void Bridge::answer_save_dialogs_with(std::string path) { state_->scripted_save = std::move(path); }

}  // namespace lumetra
