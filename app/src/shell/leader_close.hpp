#pragma once

namespace lumetra {

/// From gtk_init on, GDK's client leader (an unmapped top-level that carries the program's process id and
/// name) stands for the program on X11 before its main window exists. A close request sent to it
/// (WM_DELETE_WINDOW, as a tool that closes "the window of a process" sends) would be dropped and leave
/// the program running unseen; it ends the program like closing the main window. Main thread, once,
/// after gtk_init.
void close_on_leader_delete_request();

}  // namespace lumetra
