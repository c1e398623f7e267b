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

  // The dialog GTK shows for the native chooser when no desktop portal runs.
  static GtkFileChooserDialog* shown_dialog() {
    GtkFileChooserDialog* found = nullptr;
    spin_until([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
          found = GTK_FILE_CHOOSER_DIALOG(w->data);
      g_list_free(windows);
      return found != nullptr;
    });
    return found;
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
    spin_until([&] {
      gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
      bool ready = chosen != nullptr;
      g_free(chosen);
      return ready;
    });
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    if (accept) gtk_button_clicked(GTK_BUTTON(accept));
  });
  EXPECT_EQ(answer, nlohmann::json((folder_ / "我的演出.lumetra").string()).dump());
}

TEST_F(FileDialog, TheOpenDialogAnswersOnePathOrAListWhenSeveralMayBeChosen) {
  std::ofstream(folder_ / "cue.wav") << "x";
  auto choose = [&](GtkFileChooserDialog* d) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(d), (folder_ / "cue.wav").c_str());
    spin_until([&] {
      gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
      bool ready = chosen != nullptr;
      g_free(chosen);
      return ready;
    });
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
