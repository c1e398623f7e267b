#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "main/command_call.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace lumetra {

class EventHub;

/// Hands a program command to the dispatcher; false when no body serves that name.
using ProgramCommands = std::function<bool(CommandCall&)>;

/// The native end of the command channel: checks the call key and the grants, serves the shell's own
/// commands (dialogs, event listening) and passes the program's to the dispatcher. Main thread only.
class Bridge {
 public:
  Bridge(WebKitWebView* view, WebKitUserContentManager* manager, std::string key, EventHub& events,
         ProgramCommands commands);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  /// A new document was committed: answers still owed to the old one are dropped.
  void new_document();

  /// Under automation only: the open dialog is not shown and answers the first of `paths` (one per line), or
  /// all of them when "multiple".
  void answer_open_dialogs_with(std::string paths);

  /// Under automation only: the save dialog is not shown and answers `path`.
  void answer_save_dialogs_with(std::string path);

  struct State;

 private:
  std::shared_ptr<State> state_;
  WebKitUserContentManager* manager_;
  unsigned long signal_ = 0;
};

}  // namespace lumetra
