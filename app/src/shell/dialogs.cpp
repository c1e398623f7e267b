#include "shell/dialogs.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

namespace lumetra {
namespace {

struct DialogRun {
  GtkFileChooserNative* dialog;
  bool multiple;
  Responder answer;
};

// GTK patterns are case-sensitive; "*.[wW][aA][vV]" matches the extension in any case. The case is mapped
// as ASCII: the locale's mapping would leave "i" as it is in a Turkish one and hide every ".AIFF".
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

std::string text_or(const nlohmann::json& options, const char* key, std::string fallback) {
  auto found = options.find(key);
  return found != options.end() && found->is_string() ? found->get<std::string>() : fallback;
}

bool flag(const nlohmann::json& options, const char* key, bool fallback = false) {
  auto found = options.find(key);
  return found != options.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const auto& entry : *filters) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_or(entry, "name", "").c_str());
    if (auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array())
      for (const auto& extension : *extensions)
        if (extension.is_string()) gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// File names are bytes; the page gets text, with anything that is not UTF-8 shown as U+FFFD.
nlohmann::json path_text(const char* filename) {
  char* text = g_utf8_make_valid(filename, -1);
  nlohmann::json value = text;
  g_free(text);
  return value;
}

void on_response(GtkNativeDialog*, gint response, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  nlohmann::json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(run->dialog));
    if (run->multiple) {
      result = nlohmann::json::array();
      for (GSList* item = files; item; item = item->next) result.push_back(path_text(static_cast<char*>(item->data)));
    } else if (files) {
      result = path_text(static_cast<char*>(files->data));
    }
    g_slist_free_full(files, g_free);
  }
  run->answer(result.dump());
  g_object_unref(run->dialog);
  delete run;
}

}  // namespace

void run_file_dialog(GtkWindow* parent, bool save, const nlohmann::json& options, Responder answer) {
  bool directory = !save && flag(options, "directory");
  bool multiple = !save && flag(options, "multiple");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_or(options, "title", save ? "保存" : "打开");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (!directory) add_filters(chooser, options);

  std::filesystem::path default_path = text_or(options, "defaultPath", "");
  if (!default_path.empty()) {
    if (default_path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, default_path.parent_path().c_str());
    if (save) gtk_file_chooser_set_current_name(chooser, default_path.filename().c_str());
  }
  // A caller that refuses an existing file (an export writes only new ones) says so; the dialog then does not
  // ask whether to replace a file it picks, and the caller's refusal names the file that is there.
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, flag(options, "overwrite", true));

  auto* run = new DialogRun{dialog, multiple, std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace lumetra
