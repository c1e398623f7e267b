#pragma once

typedef struct _WebKitContextMenu WebKitContextMenu;
typedef struct _WebKitWebView WebKitWebView;

namespace lumetra {

/// Trims the web view's own context menu to its text-editing entries (cut, copy, paste, select all, input
/// methods, spelling): going back, reloading or opening a link or an image would replace the workbench.
/// Separators are kept only between entries. Returns true when nothing is left to show. Main thread.
bool keep_only_editing_entries(WebKitContextMenu* menu);

/// Connects `keep_only_editing_entries` to the view's context menu: an empty menu is not shown.
void trim_page_menu(WebKitWebView* view);

}  // namespace lumetra
