#pragma once

#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace lumetra {

class EventHub;

/// The event name of native drag-and-drop over the window.
inline constexpr std::string_view native_drop_event = "lumetra-native-drop";

/// What the drag did: "enter", "over", "drop" or "leave".
enum class NativeDropType { enter, over, drop, leave };

/// The compact `NativeDropEvent` payload; `paths` (file names as bytes, made valid UTF-8 with U+FFFD) only for
/// a drop, members in name order.
std::string native_drop_payload(NativeDropType type, const std::vector<std::string>& paths = {});

/// Connects `forward_native_drop` to the view's drag signals: drags of files from outside the view become
/// "lumetra-native-drop" events, other drags from outside are refused, and drags that start in the view itself
/// are left to the page. Main thread.
void forward_native_drop(WebKitWebView* view, EventHub& events);

}  // namespace lumetra
