/*
 * Publishes a media player object on the D-Bus session bus and turns calls from desktop media
 * controls into button presses for a handler. Creation connects and parses the interface
 * description; attaching registers both interfaces at one path and then claims a bus name, and
 * detaching undoes both. Metadata and playback are stored in the State, from which property reads
 * are answered, and changes are signalled while attached. The D-Bus callbacks get a raw pointer to
 * that State, so it must outlive the registrations; the destructor detaches before it is freed.
 */
#include "mpris/mpris_player.hpp"

#include <unistd.h>

#include <array>
#include <string_view>

#include "mpris/gdbus_handles.hpp"

namespace lumetra {
namespace {

constexpr const char* object_path = "/org/mpris/MediaPlayer2";
constexpr const char* root_interface = "org.mpris.MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
// One fixed path serves as the track id whatever is loaded, so a new track shows only in the other
// metadata entries.
constexpr const char* track_id = "/com/lumetra/player/CurrentCue";
constexpr const char* identity = "VQK LUMETRA";
constexpr int bus_call_timeout_ms = 5000;

// The order of the two interfaces matters: attach registers them by index. Every property is
// read-only, which matches the missing setter in the vtable.
constexpr const char* introspection = R"(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// The operating system's text of a failed call: its message followed by the error's domain and code.
std::string error_text(const GError* error, std::string_view fallback) {
  // Covers a call that failed without filling in its error.
  if (!error) return std::string(fallback);
  return std::string(error->message) + " (" + g_quark_to_string(error->domain) + " " + std::to_string(error->code) +
         ")";
}

// Rounds to the nearest microsecond for spans of zero or more: 1499 ns gives 1999 / 1000 = 1, and
// 1500 ns gives 2000 / 1000 = 2.
gint64 microseconds(std::chrono::nanoseconds span) { return (span.count() + 500) / 1000; }

}  // namespace

struct MprisPlayer::State {
  GObjectRef<GDBusConnection> bus;
  NodeInfoRef node;
  ButtonHandler handler;
  // Ids of the root and Player registrations, in that order; 0 means not registered.
  std::array<guint, 2> registrations{0, 0};
  // Set only after the bus has granted the name, so detach does not try to release one it never
  // got.
  bool owns_name = false;
  MprisMetadata metadata;
  MprisPlayback playback;

  // The first interface is registered first, and a failed attach takes everything back, so its id
  // speaks for both.
  bool attached() const { return registrations[0] != 0; }

  // An unknown duration is sent as length 0, while an unset title, album or artist is left out.
  // The result is a floating reference, to be taken over by whatever uses it.
  GVariant* metadata_variant() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(track_id));
    g_variant_builder_add(&builder, "{sv}", "mpris:length",
                          g_variant_new_int64(microseconds(metadata.duration.value_or(std::chrono::nanoseconds(0)))));
    if (metadata.title) g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(metadata.title->c_str()));
    if (metadata.album) g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(metadata.album->c_str()));
    if (metadata.artist) {
      // The artist entry is a list of strings in MPRIS, so a single name goes out as an array of
      // one.
      const char* artists[] = {metadata.artist->c_str(), nullptr};
      g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
    }
    return g_variant_builder_end(&builder);
  }

  const char* status_text() const {
    switch (playback.status) {
      case MprisPlayback::Status::playing: return "Playing";
      case MprisPlayback::Status::paused: return "Paused";
      case MprisPlayback::Status::stopped: break;
    }
    return "Stopped";
  }

  // A stopped player reports 0 even when a position is still stored.
  gint64 position() const {
    if (playback.status == MprisPlayback::Status::stopped) return 0;
    return microseconds(playback.position.value_or(std::chrono::nanoseconds(0)));
  }

  // Serves both property reads from the bus and the values in change signals, so the two agree.
  // The last return of each half is a catch-all for booleans: a new property of another type needs
  // its own branch, or its value will not match the type declared in the description.
  GVariant* property(const char* interface, const char* name) const {
    std::string_view key(name);
    if (g_strcmp0(interface, root_interface) == 0) {
      if (key == "Identity") return g_variant_new_string(identity);
      if (key == "SupportedUriSchemes" || key == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
      return g_variant_new_boolean(FALSE);  // CanQuit, CanRaise, HasTrackList
    }
    if (key == "PlaybackStatus") return g_variant_new_string(status_text());
    if (key == "Metadata") return metadata_variant();
    if (key == "Position") return g_variant_new_int64(position());
    if (key == "Rate" || key == "Volume" || key == "MinimumRate" || key == "MaximumRate") return g_variant_new_double(1.0);
    // Seeking is not offered: the page keeps the position, the controls only show it.
    if (key == "CanSeek") return g_variant_new_boolean(FALSE);
    return g_variant_new_boolean(TRUE);  // CanGoNext, CanGoPrevious, CanPlay, CanPause, CanControl
  }

  // Tells the bus's listeners that `name` of the Player interface changed; silent while detached.
  std::expected<void, std::string> announce(std::initializer_list<const char*> names) {
    // The caller has already stored the new state, so clients can still read it after a later
    // attach.
    if (!attached()) return {};
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    for (const char* name : names) g_variant_builder_add(&changed, "{sv}", name, property(player_interface, name));
    GErrorSlot error;
    // A null destination broadcasts the signal. The null after the builder stands for an empty
    // list of invalidated properties, since the new values are sent along; g_variant_new uses up
    // the builder, so it needs no clearing.
    gboolean sent = g_dbus_connection_emit_signal(
        bus.get(), nullptr, object_path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", player_interface, &changed, nullptr), error.out());
    if (!sent) return std::unexpected(error_text(error.get(), "PropertiesChanged could not be sent"));
    return {};
  }

  // Blocks until the bus daemon answers or the timeout passes. Both methods called through here
  // reply with a single unsigned number, and a reply of another type counts as a failure. On
  // failure `answer` is left as it was.
  std::expected<void, std::string> call_bus(const char* method, GVariant* arguments, guint32* answer) {
    GErrorSlot error;
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, arguments, G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, bus_call_timeout_ms, nullptr, error.out());
    if (!reply) return std::unexpected(error_text(error.get(), method));
    g_variant_get(reply, "(u)", answer);
    g_variant_unref(reply);
    return {};
  }

  // Skipping and clearing ids makes this usable after a half-finished attach and harmless when
  // repeated.
  void unregister() {
    for (guint& id : registrations) {
      if (id != 0) g_dbus_connection_unregister_object(bus.get(), id);
      id = 0;
    }
  }
};

namespace {

void on_method_call(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<MprisPlayer::State*>(data);
  std::string_view name(method);
  if (name == "OpenUri") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                               "opening locations is not supported");
    return;
  }
  // Answered before the handler runs, so the caller neither waits for it nor learns how it went.
  // An invocation is answered once, which is why the OpenUri branch returns early.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_strcmp0(interface, player_interface) != 0) return;  // Raise and Quit: not offered, nothing to do

  // Only the button is passed on: the offset of Seek and the arguments of SetPosition are ignored.
  static constexpr std::pair<std::string_view, MprisButton> buttons[] = {
      {"Play", MprisButton::play},         {"Pause", MprisButton::pause},
      {"PlayPause", MprisButton::play_pause}, {"Next", MprisButton::next},
      {"Previous", MprisButton::previous}, {"Stop", MprisButton::stop},
      {"Seek", MprisButton::seek},         {"SetPosition", MprisButton::set_position},
  };
  for (const auto& [method_name, button] : buttons) {
    if (method_name != name) continue;
    // The handler is empty until attach has the name and again after detach; a press in between is
    // dropped.
    if (state->handler) state->handler(button);
    return;
  }
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char* interface, const char* name,
                          GError**, gpointer data) {
  return static_cast<MprisPlayer::State*>(data)->property(interface, name);
}

// The null entry is the property setter.
const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};

}  // namespace

std::string MprisPlayer::bus_name() {
  // The process id lets several instances share one bus: process 4321 gets a name ending in
  // "instance4321". Detach builds the name again and relies on getting the same one.
  return "org.mpris.MediaPlayer2.lumetra.instance" + std::to_string(static_cast<long>(getpid()));
}

std::expected<std::unique_ptr<MprisPlayer>, std::string> MprisPlayer::create() {
  auto state = std::make_unique<State>();
  GErrorSlot error;
  // g_bus_get_sync returns a reference the caller owns, which the wrapper adopts.
  state->bus = GObjectRef<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!state->bus.get()) return std::unexpected(error_text(error.get(), "no session bus"));
  // The shared connection would end the whole program with SIGTERM when the bus goes away; losing the bus
  // only takes the media controls away.
  g_dbus_connection_set_exit_on_close(state->bus.get(), FALSE);
  GErrorSlot parse_error;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, parse_error.out());
  if (!node) return std::unexpected(error_text(parse_error.get(), "player description invalid"));
  state->node = NodeInfoRef(node);
  return std::unique_ptr<MprisPlayer>(new MprisPlayer(std::move(state)));
}

MprisPlayer::MprisPlayer(std::unique_ptr<State> state) : state_(std::move(state)) {}

MprisPlayer::~MprisPlayer() { (void)detach(); }

std::expected<void, std::string> MprisPlayer::attach(ButtonHandler handler) {
  // Attaching again only swaps the handler; the registrations and the name stay as they are.
  if (state_->attached()) {
    state_->handler = std::move(handler);
    return {};
  }
  for (std::size_t i = 0; i < state_->registrations.size(); ++i) {
    GErrorSlot error;
    // The object is published before the name is requested, so a client that sees the name appear
    // finds the player already there.
    state_->registrations[i] = g_dbus_connection_register_object(
        state_->bus.get(), object_path, state_->node.get()->interfaces[i], &vtable, state_.get(), nullptr,
        error.out());
    // An id of 0 means failure; if it was the second interface, the first is withdrawn too.
    if (state_->registrations[i] == 0) {
      state_->unregister();
      return std::unexpected(error_text(error.get(), "the player object could not be published"));
    }
  }
  guint32 answer = 0;
  // These are D-Bus protocol numbers: the first is a request flag, the other two are reply codes,
  // so the two fours are unrelated. Without queueing, a name that is taken is refused at once.
  constexpr guint32 do_not_queue = 4, primary_owner = 1, already_owner = 4;
  std::string name = bus_name();
  auto requested = state_->call_bus("RequestName", g_variant_new("(su)", name.c_str(), do_not_queue), &answer);
  if (!requested || (answer != primary_owner && answer != already_owner)) {
    state_->unregister();
    if (!requested) return std::unexpected(requested.error());
    return std::unexpected("the bus name " + name + " belongs to another program (" + std::to_string(answer) + ")");
  }
  state_->owns_name = true;
  state_->handler = std::move(handler);
  return {};
}

std::expected<void, std::string> MprisPlayer::detach() {
  // Cleared first, so that calls handled from here on reach no handler.
  state_->handler = nullptr;
  std::expected<void, std::string> result;
  if (state_->owns_name) {
    // Cleared before the call, so a failed release is not tried again by a later detach.
    state_->owns_name = false;
    guint32 answer = 0;
    std::string name = bus_name();
    result = state_->call_bus("ReleaseName", g_variant_new("(s)", name.c_str()), &answer);
  }
  // Runs even when the release failed, because the registrations hold a pointer to the State.
  state_->unregister();
  return result;
}

std::expected<void, std::string> MprisPlayer::set_metadata(const MprisMetadata& metadata) {
  // Stored before announcing, because the signal reads its value back from here.
  state_->metadata = metadata;
  return state_->announce({"Metadata"});
}

std::expected<void, std::string> MprisPlayer::set_playback(const MprisPlayback& playback) {
  state_->playback = playback;
  // The position is not announced, so clients have to read it; a change of position alone still
  // sends the status.
  return state_->announce({"PlaybackStatus"});
}

}  // namespace lumetra
