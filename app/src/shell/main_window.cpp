#include "shell/main_window.hpp"

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "random/random_u64.hpp"
#include "shell/event_hub.hpp"
#include "shell/leader_close.hpp"
#include "shell/native_drop.hpp"
#include "shell/page_menu.hpp"
#include "shell/page_close.hpp"
#include "shell/page_assets.hpp"
#include "shell/page_painting.hpp"
#include "shell/page_scheme.hpp"
#include "shell/webkit_compat.hpp"

namespace lumetra {
namespace {

std::atomic<int> exit_code{0};
WebKitWebView* running_view = nullptr;

struct Shell {
  const AppConfiguration* config;
  ShellOptions options;
  ShellHooks hooks;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  std::unique_ptr<EventHub> events;
  std::unique_ptr<Bridge> bridge;
  gint64 page_reloaded_at = 0;
  guint page_reload = 0;
};

[[noreturn]] void fatal(const std::string& reason) {
  std::fprintf(stderr, "Unable to start VQK LUMETRA: %s\n", reason.c_str());
  std::exit(101);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_own_origin(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  shell->bridge->new_document();
  shell->events->forget_all();
}

void load_page(Shell& shell) {
  const std::string page = shell.config->origin + "/";
  shell.page_reloaded_at = g_get_monotonic_time();
  webkit_web_view_load_uri(shell.view, page.c_str());
}

// The page's process can end under it: a crash, or the kernel ending it when memory runs out. The engine
// plays on without it, and only the page can pause, stop or follow on, so the page is loaded again. A page
// whose process keeps ending is loaded again at most once a second.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || shell.page_reload != 0) return;
  constexpr gint64 kSecond = G_USEC_PER_SEC;
  const gint64 since = g_get_monotonic_time() - shell.page_reloaded_at;
  if (since >= kSecond) {
    load_page(shell);
    return;
  }
  shell.page_reload = g_timeout_add(static_cast<guint>((kSecond - since) / 1000) + 1, [](gpointer data) -> gboolean {
    auto& shell = *static_cast<Shell*>(data);
    shell.page_reload = 0;
    load_page(shell);
    return G_SOURCE_REMOVE;
  }, &shell);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config->product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

// The zoom that cancels the text scale of a screen of `resolution` dots per inch (96 without a scale).
double zoom_cancelling_text_scale(double resolution) {
  return resolution > 0 ? 96.0 / resolution : 1.0;
}

// The desktop's text scale (GDK_DPI_SCALE, a font resolution above 96 dpi) reaches the page as a zoom of the
// whole page inside the window's size, so at 1.5 the window's minimum gives the page 720 x 480 CSS pixels
// and the controls at its right and bottom edges lie outside the window. The page scales with its own font
// size setting instead: the view's own zoom is multiplied by the text scale, so it is set to the inverse,
// again whenever the desktop changes the scale.
void keep_page_at_its_own_scale(WebKitWebView* view) {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  auto follow = +[](GdkScreen* changed, GParamSpec*, gpointer data) {
    const double zoom = zoom_cancelling_text_scale(gdk_screen_get_resolution(changed));
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(data), zoom);
  };
  follow(screen, nullptr, view);
  g_signal_connect_object(screen, "notify::resolution", G_CALLBACK(follow), view, G_CONNECT_DEFAULT);
}

void create_web_view(Shell& shell) {
  shell.context = new_web_context_with_folders(shell.options.data_folder, shell.options.cache_folder);
  webkit_web_context_register_uri_scheme(shell.context, "lumetra", serve_page_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(shell.context),
                                                        "lumetra");
  if (shell.options.automation) {
    webkit_web_context_set_automation_allowed(shell.context, TRUE);
    g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, shell.options.automation);
  composite_only_what_changed(settings);

  shell.content = webkit_user_content_manager_new();
  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "settings", settings,
                                            "user-content-manager", shell.content, "is-controlled-by-automation",
                                            shell.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(shell.view);
  keep_page_at_its_own_scale(shell.view);

  auto key = random_hex(32);
  if (!key) fatal(key.error());
  shell.events = std::make_unique<EventHub>(shell.view);
  shell.bridge = std::make_unique<Bridge>(shell.view, shell.content, *key, *shell.events, shell.hooks.commands);
  // A driven window cannot answer a system dialog; the driver names the files the dialogs return.
  if (const char* scripted = g_getenv("LUMETRA_AUTOMATION_OPEN_FILE"); shell.options.automation && scripted && *scripted)
    shell.bridge->answer_open_dialogs_with(scripted);
  if (const char* scripted = g_getenv("LUMETRA_AUTOMATION_SAVE_FILE"); shell.options.automation && scripted && *scripted)
    shell.bridge->answer_save_dialogs_with(scripted);
  forward_native_drop(shell.view, *shell.events);
  trim_page_menu(shell.view);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
}

// The window icon: the page's application icon drawn at 256 px. Without it the window simply has none.
void set_window_icon(GtkWindow* window) {
  auto assets = page_assets();
  auto icon = std::find_if(assets.begin(), assets.end(),
                           [](const PageAsset& a) { return a.path == "/brand/vqk-app-icon.svg"; });
  if (icon == assets.end()) return;
  auto image = unpack_page_asset(*icon);
  if (!image) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (!loader) return;
  gdk_pixbuf_loader_set_size(loader, 256, 256);
  bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image->data()), image->size(), nullptr);
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (written && closed) {
    if (GdkPixbuf* pixels = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixels);
  }
  g_object_unref(loader);
}

void create_main_window(Shell& shell) {
  const MainWindowConfig& config = shell.config->window;
  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(shell.window), config.title.c_str());
  gtk_widget_set_name(shell.window, config.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(shell.window), config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     request_window_close();
                     return TRUE;
                   }),
                   nullptr);
  set_window_icon(GTK_WINDOW(shell.window));
  gtk_widget_show_all(shell.window);
}

gboolean on_loop_ready(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // The page loads in the web view's own processes while the window is built and set up; no command of
  // the page can be served before this handler has returned, so setup still comes first.
  load_page(shell);
  create_main_window(shell);
  if (shell.hooks.setup) {
    if (auto ready = shell.hooks.setup(); !ready) fatal(ready.error());
  }
  if (shell.hooks.run_event) shell.hooks.run_event(RunEvent::ready);
  return G_SOURCE_REMOVE;
}

}  // namespace

WebKitWebView* create_main_view(const AppConfiguration& config, const ShellOptions& options, ProgramCommands commands) {
  // Owned by the view: released when the view is finalised.
  auto* shell = new Shell;
  shell->config = &config;
  shell->options = options;
  shell->hooks.commands = std::move(commands);
  create_web_view(*shell);
  g_object_set_data_full(G_OBJECT(shell->view), "lumetra-shell", shell, [](gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->page_reload != 0) g_source_remove(shell->page_reload);
    shell->bridge.reset();
    shell->events.reset();
    delete shell;
  });
  return shell->view;
}

EventHub& main_view_events(WebKitWebView* view) {
  return *static_cast<Shell*>(g_object_get_data(G_OBJECT(view), "lumetra-shell"))->events;
}

void request_app_exit(int code) {
  exit_code.store(code);
  g_main_context_invoke(
      nullptr,
      [](gpointer) -> gboolean {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void request_window_close() {
  if (running_view == nullptr) {
    request_app_exit(0);
    return;
  }
  close_page_then_exit(running_view);
}

void run_shell(const AppConfiguration& config, const ShellOptions& options, ShellHooks hooks) {
  if (!gtk_init_check(nullptr, nullptr)) fatal("cannot open the display");
  close_on_leader_delete_request();
  // A logout or shutdown (SIGTERM), Ctrl+C in a terminal (SIGINT) and a closed terminal (SIGHUP) end the
  // program as closing its window does: the page stores the edit its autosave still holds back, and saves
  // in flight are finished before the process ends. A signal the program was started ignoring (nohup, the
  // installer's restart) stays ignored.
  for (int ending : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(ending, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    g_unix_signal_add(ending, [](gpointer) -> gboolean {
      request_window_close();
      return G_SOURCE_CONTINUE;
    }, nullptr);
  }
  // Lives until the process ends; never destroyed, so no WebKit object is torn down during exit.
  Shell& shell = *new Shell;
  shell.config = &config;
  shell.options = options;
  shell.hooks = std::move(hooks);
  create_web_view(shell);
  g_object_set_data(G_OBJECT(shell.view), "lumetra-shell", &shell);
  set_main_event_hub(shell.events.get());
  running_view = shell.view;
  // Ahead of whatever else the loop holds at its start: the page is asked for there, and the web process
  // loading it is the longest step of the start-up.
  g_idle_add_full(G_PRIORITY_HIGH, on_loop_ready, &shell, nullptr);
  gtk_main();
  if (shell.hooks.run_event) shell.hooks.run_event(RunEvent::exit);
  std::exit(exit_code.load());
}

}  // namespace lumetra
