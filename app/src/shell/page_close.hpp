#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace lumetra {

/// Ends the program as closing its window does. The page first gets the "pagehide" a browser gives a page it
/// closes, so it stores the edits its autosave still holds back; the event loop ends once the page has answered,
/// or after a short bound when it does not (a page that hangs never keeps the program open). Further requests
/// while the page is asked change nothing. Main thread.
void close_page_then_exit(WebKitWebView* view);

}  // namespace lumetra
