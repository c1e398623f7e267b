// The open and save dialogs under the virtual display: what the page is answered for each way out.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "shell/dialogs.hpp"

namespace lumetra {
namespace {

class FileDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    char name[] = "/tmp/dialog-test-XXXXXX";
    folder_ = mkdtemp(name);
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  template <class Done>
  static void spin_until(Done done) {
    gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  }

  // A visible top-level window of `type`, or null.
  static GtkWidget* visible_window(GType type) {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
  }

  // The dialog GTK shows for the native chooser when no desktop portal runs.
  static GtkFileChooserDialog* shown_dialog() {
    GtkWidget* found = nullptr;
    spin_until([&] { return (found = visible_window(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; });
    return found ? GTK_FILE_CHOOSER_DIALOG(found) : nullptr;
  }

  // Until the chooser has a file name to answer with.
  static void wait_for_a_name(GtkFileChooserDialog* d) {
    spin_until([&] {
      gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
      bool ready = chosen != nullptr;
      g_free(chosen);
      return ready;
    });
  }

  static std::string answer_of(bool save, const nlohmann::json& options,
                               const std::function<void(GtkFileChooserDialog*)>& act) {
    std::optional<CommandReply> answer;
    run_file_dialog(nullptr, save, options, [&](CommandReply reply) { answer = reply; });
    GtkFileChooserDialog* dialog = shown_dialog();
    if (!dialog) return "<no dialog>";
    act(dialog);
    spin_until([&] { return answer.has_value(); });
    if (!answer) return "<no answer>";
    return *answer ? **answer : "error: " + answer->error();
  }

  std::filesystem::path folder_;
};

TEST_F(FileDialog, ACancelledDialogAnswersNull) {
  EXPECT_EQ(answer_of(false, {{"multiple", true}},
                      [](GtkFileChooserDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); }),
            "null");
}

TEST_F(FileDialog, TheSaveDialogAnswersThePathChosen) {
  nlohmann::json options = {{"defaultPath", (folder_ / "我的演出.lumetra").string()},
                            {"filters", {{{"name", "VQK LUMETRA 工程"}, {"extensions", {"lumetra", "json"}}}}}};
  // The save dialog checks the name before it accepts, so press its button as a person would.
  std::string answer = answer_of(true, options, [](GtkFileChooserDialog* d) {
    wait_for_a_name(d);
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    if (accept) gtk_button_clicked(GTK_BUTTON(accept));
  });
  EXPECT_EQ(answer, nlohmann::json((folder_ / "我的演出.lumetra").string()).dump());
}

// A show file may be replaced (its writer keeps a backup), so picking one that exists asks first; an export
// refuses an existing file, so its dialog answers the pick without offering a replacement it would refuse.
TEST_F(FileDialog, PickingAnExistingFileAsksToReplaceItOnlyWhereTheCallerMayReplaceIt) {
  std::ofstream(folder_ / "mix.wav") << "x";
  auto pick_existing = [&](bool& asked) {
    return [&](GtkFileChooserDialog* d) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), folder_.c_str());
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), "mix.wav");
      wait_for_a_name(d);
      // The question is a message dialog over the chooser with a loop of its own, run inside the click; a
      // watch on the main loop answers it "replace", which lets the pick through.
      struct Watch {
        bool* asked;
        bool done = false;
      } watch{&asked};
      guint source = g_timeout_add(
          20,
          [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            GtkWidget* question = visible_window(GTK_TYPE_MESSAGE_DIALOG);
            if (!question) return G_SOURCE_CONTINUE;
            *w->asked = true;
            w->done = true;
            gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
            return G_SOURCE_REMOVE;
          },
          &watch);
      // The chooser goes once it has answered; the weak pointer tells when.
      GtkWidget* chooser = GTK_WIDGET(d);
      g_object_add_weak_pointer(G_OBJECT(chooser), reinterpret_cast<gpointer*>(&chooser));
      GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
      if (accept) gtk_button_clicked(GTK_BUTTON(accept));
      spin_until([&] { return watch.done || !chooser || !gtk_widget_get_visible(chooser); });
      if (chooser) g_object_remove_weak_pointer(G_OBJECT(chooser), reinterpret_cast<gpointer*>(&chooser));
      if (!watch.done) g_source_remove(source);
    };
  };
  std::string path = nlohmann::json((folder_ / "mix.wav").string()).dump();
  bool asked = false;
  EXPECT_EQ(answer_of(true, {{"defaultPath", "我的演出.lumetra"}}, pick_existing(asked)), path);
  EXPECT_TRUE(asked) << "a show's save dialog asks before replacing";
  asked = false;
  EXPECT_EQ(answer_of(true, {{"defaultPath", "VQK LUMETRA-mix.wav"}, {"overwrite", false}}, pick_existing(asked)), path);
  EXPECT_FALSE(asked) << "an export's save dialog offers no replacement";
}

TEST_F(FileDialog, TheOpenDialogAnswersOnePathOrAListWhenSeveralMayBeChosen) {
  std::ofstream(folder_ / "cue.wav") << "x";
  auto choose = [&](GtkFileChooserDialog* d) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(d), (folder_ / "cue.wav").c_str());
    wait_for_a_name(d);
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  };
  std::string path = nlohmann::json((folder_ / "cue.wav").string()).dump();
  EXPECT_EQ(answer_of(false, {{"multiple", false}}, choose), path);
  EXPECT_EQ(answer_of(false, {{"multiple", true}}, choose), "[" + path + "]");
}

// In a Turkish locale the upper case of "i" is not "I"; the extension filter still takes every case.
TEST_F(FileDialog, TheExtensionFilterTakesEveryCaseInATurkishLocale) {
  const auto locales = folder_ / "locales";
  std::filesystem::create_directories(locales);
  const std::string make = "localedef -i tr_TR -f UTF-8 '" + (locales / "tr_TR.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make the Turkish locale";
  const std::string locale_before = std::setlocale(LC_CTYPE, nullptr);
  setenv("LOCPATH", locales.c_str(), 1);
  if (!std::setlocale(LC_CTYPE, "tr_TR.UTF-8")) GTEST_SKIP() << "the made locale was not taken";
  nlohmann::json options = {{"filters", {{{"name", "音频"}, {"extensions", {"aiff", "wav"}}}}}};
  std::vector<std::string> taken;
  answer_of(false, options, [&](GtkFileChooserDialog* d) {
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(d));
    for (const char* name : {"A.AIFF", "b.aiff", "C.Aif", "D.WAV", "e.mp3"}) {
      GtkFileFilterInfo info{};
      info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
      info.display_name = name;
      if (filter && gtk_file_filter_filter(filter, &info)) taken.emplace_back(name);
    }
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
  });
  std::setlocale(LC_CTYPE, locale_before.c_str());
  unsetenv("LOCPATH");
  EXPECT_EQ(taken, (std::vector<std::string>{"A.AIFF", "b.aiff", "D.WAV"}));
}

}  // namespace
}  // namespace lumetra
