#include "shell/page_menu.hpp"

#include <webkit2/webkit2.h>

namespace lumetra {
namespace {

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool keep_only_editing_entries(WebKitContextMenu* menu) {
  // Taken from the end, so that removing an entry leaves the ones still to be looked at in place.
  bool entry_below = false;  // an entry is kept somewhere below the one looked at
  bool separator_below = false;
  for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    if (webkit_context_menu_item_is_separator(item)) {
      // A separator stays only with an entry under it and none directly under it.
      if (!entry_below || separator_below) webkit_context_menu_remove(menu, item);
      else separator_below = true;
      continue;
    }
    if (!is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    entry_below = true;
    separator_below = false;
  }
  // A separator left at the top has no entry above it.
  if (webkit_context_menu_get_n_items(menu) > 0) {
    WebKitContextMenuItem* first = webkit_context_menu_get_item_at_position(menu, 0);
    if (webkit_context_menu_item_is_separator(first)) webkit_context_menu_remove(menu, first);
  }
  return webkit_context_menu_get_n_items(menu) == 0;
}

void trim_page_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return keep_only_editing_entries(menu); }),
                   nullptr);
}

}  // namespace lumetra
