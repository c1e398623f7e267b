/*
 * Checks the shell's small functions directly, without loading a page: serving files and their
 * policy, command names, drop payloads, the context menu, script literals and the choice of how to
 * paint. Table-driven cases name the failing entry in their message where the values alone would
 * not tell. The menu and compositing tests need a display and skip without one. The compositing
 * test also changes a process-wide environment variable, which it puts back at its end.
 */
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

#include "shell/bridge_scripts.hpp"
#include "shell/native_drop.hpp"
#include "shell/page_assets.hpp"
#include "shell/page_menu.hpp"
#include "shell/page_painting.hpp"
#include "shell/page_response.hpp"
#include "shell/permissions.hpp"

namespace lumetra {
namespace {

// Gives the first style nonce, or an empty text when there is none. An unreplaced placeholder is
// not made of digits and so counts as none.
std::string style_nonce_in(const std::string& document) {
  std::smatch found;
  std::regex_search(document, found, std::regex("<style nonce=\"([0-9]+)\""));
  return found.size() > 1 ? found[1].str() : "";
}

// Gives the sources up to the semicolon that ends the directive, so nonces of other directives
// cannot slip into the comparison.
std::string style_sources_in(const std::string& policy) {
  std::smatch found;
  std::regex_search(policy, found, std::regex("style-src ([^;]*)"));
  return found.size() > 1 ? found[1].str() : "";
}

TEST(PageServing, EveryLoadOfTheDocumentGetsItsOwnNonceAndAPolicyNamingExactlyIt) {
  // Both paths lead to the same document, so a difference between the two nonces comes from the
  // separate loads and not from the file.
  auto first = serve_page("/").value();
  auto second = serve_page("/index.html").value();
  for (const PageResponse* answer : {&first, &second}) {
    ASSERT_EQ(answer->content_type, "text/html");
    ASSERT_TRUE(answer->content_security_policy.has_value());
    std::string nonce = style_nonce_in(answer->body);
    ASSERT_FALSE(nonce.empty()) << "the document lost its style nonce";
    // The whole source list is compared, so a leftover or additional nonce fails as surely as a
    // missing one.
    EXPECT_EQ(style_sources_in(*answer->content_security_policy), "'self' 'unsafe-inline' 'nonce-" + nonce + "'");
    EXPECT_EQ(answer->body.find(style_nonce_token), std::string::npos);
  }
  EXPECT_NE(style_nonce_in(first.body), style_nonce_in(second.body));
}

TEST(PageServing, ThePolicyConfinesThePageToItsOwnFiles) {
  std::string document = "<style nonce=\"__LUMETRA_STYLE_NONCE__\"></style>";
  // stamp_nonces replaces the placeholders inside `document` itself and returns the matching
  // policy, so it needs a variable that it can change.
  std::string policy = stamp_nonces(document).value();
  // The nonce differs on each run and is swapped for N before comparing. The document has no
  // script placeholder, so script-src must come out without a nonce.
  EXPECT_EQ(std::regex_replace(policy, std::regex("'nonce-[0-9]+'"), "'nonce-N'"),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-N'; "
            "img-src 'self' data:; connect-src 'none'; object-src 'none'; base-uri 'none'; frame-src 'none'; "
            "frame-ancestors 'none'; form-action 'none'");
}

TEST(PageServing, EachPlaceholderGetsADifferentNonceInItsOwnDirective) {
  std::string document =
      "<style nonce=\"__LUMETRA_STYLE_NONCE__\"></style><style nonce=\"__LUMETRA_STYLE_NONCE__\"></style>"
      "<script nonce=\"__LUMETRA_SCRIPT_NONCE__\"></script>";
  std::string policy = stamp_nonces(document).value();
  std::smatch found;
  // regex_match must cover the entire text, so a placeholder left behind or any stray change fails
  // here. The matches point into `document`, which must stay unchanged while they are used.
  ASSERT_TRUE(std::regex_match(document, found,
                               std::regex("<style nonce=\"([0-9]+)\"></style><style nonce=\"([0-9]+)\"></style>"
                                          "<script nonce=\"([0-9]+)\"></script>")));
  std::set<std::string> nonces = {found[1], found[2], found[3]};
  EXPECT_EQ(nonces.size(), 3u);
  // The closing quote and semicolon are part of the search, so a style nonce listed under
  // script-src would break the match. The style nonces must follow the order of their tags.
  EXPECT_NE(policy.find("script-src 'self' 'nonce-" + found[3].str() + "';"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' 'nonce-" + found[1].str() + "' 'nonce-" +
                        found[2].str() + "';"),
            std::string::npos)
      << policy;
}

TEST(PageServing, PathsWithoutAFileOfTheirOwnAnswerTheDocument) {
  // A missing script gets the document too, not an error. "/index.html/x" shows that a path which
  // merely begins with a known file is not taken for that file.
  for (const char* path : {"/", "", "/index", "/no/such/file", "/assets/missing.js", "/index.html/x"}) {
    EXPECT_EQ(find_page_asset(path).path, "/index.html") << path;
  }
  // Every embedded file answers its own path; only HTML carries a policy.
  for (const PageAsset& asset : page_assets()) {
    EXPECT_EQ(find_page_asset(asset.path).path, asset.path);
    auto answer = serve_page(asset.path).value();
    bool html = answer.content_type == "text/html";
    EXPECT_EQ(answer.content_security_policy.has_value(), html) << asset.path;
    // Stamping changes the length of an HTML body, so only the other files can be compared with
    // their embedded size.
    if (!html) {
      EXPECT_EQ(answer.body.size(), asset.size) << asset.path;
    }
  }
}

TEST(PageServing, ContentTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},        {"/assets/index-1.js", "text/javascript"},
      {"/assets/style-1.css", "text/css"}, {"/brand/vqk-mark.svg", "image/svg+xml"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_content_type(c.path), c.type) << c.path;
}

TEST(Permissions, AdmitExactlyTheGrantedNames) {
  // A command added to or removed from the grants must change this number as well, so the list
  // cannot grow unnoticed.
  EXPECT_EQ(granted_commands().size(), 27u);
  for (std::string_view name : granted_commands()) EXPECT_TRUE(check_command_permission(name).has_value()) << name;
  // These are near misses: a different case, a space at either end, ungranted commands of plugins
  // that do have granted ones, and the empty name. The refusal repeats the name as it came, so for
  // the empty one it reads "Command  not allowed by ACL" with two spaces.
  for (const char* name : {"Load_Settings", "load_settings ", " load_settings", "no_such_command", "plugin:event|emit",
                           "plugin:window|close", "plugin:dialog|message", "", "core:event:default"}) {
    auto refused = check_command_permission(name);
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_EQ(refused.error(), std::string("Command ") + name + " not allowed by ACL");
  }
}

// Paths handed in with "enter" are left out, while a drop without paths still carries an empty
// list. The order is kept as given, b, a, c, and not sorted. Linux file names need not be UTF-8:
// each of the invalid bytes FF and FE becomes one replacement character, EF BF BD, so the payload
// remains valid JSON.
TEST(NativeDrop, PayloadsCarryTheirTypeAndOnlyADropCarriesPaths) {
  struct Case {
    NativeDropType type;
    std::vector<std::string> paths;
    std::string payload;
  } cases[] = {
      {NativeDropType::enter, {"/ignored"}, R"({"type":"enter"})"},
      {NativeDropType::over, {}, R"({"type":"over"})"},
      {NativeDropType::leave, {}, R"({"type":"leave"})"},
      {NativeDropType::drop, {"/b/3.wav", "/a/1.wav", "/c/2.wav"}, R"({"paths":["/b/3.wav","/a/1.wav","/c/2.wav"],"type":"drop"})"},
      {NativeDropType::drop, {"/music/live set"}, R"({"paths":["/music/live set"],"type":"drop"})"},
      {NativeDropType::drop, {"/x/caf\xff\xfe.wav"}, "{\"paths\":[\"/x/caf\xEF\xBF\xBD\xEF\xBF\xBD.wav\"],\"type\":\"drop\"}"},
      {NativeDropType::drop, {"/x/\"q\"\\.wav", "/x/音乐.wav"}, "{\"paths\":[\"/x/\\\"q\\\"\\\\.wav\",\"/x/音乐.wav\"],\"type\":\"drop\"}"},
      {NativeDropType::drop, {}, R"({"paths":[],"type":"drop"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(native_drop_payload(c.type, c.paths), c.payload);
}

// The menu as a list of action numbers, 0 for a separator.
std::vector<int> menu_actions(WebKitContextMenu* menu) {
  std::vector<int> actions;
  for (guint i = 0; i < webkit_context_menu_get_n_items(menu); ++i) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    // Separators are told apart first, since they have no action of their own to report.
    actions.push_back(webkit_context_menu_item_is_separator(item) ? 0
                                                                  : webkit_context_menu_item_get_stock_action(item));
  }
  return actions;
}

TEST(PageMenu, OnlyTheTextEditingEntriesAreLeftAndAMenuOfNoneIsNotShown) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  constexpr int sep = 0;
  constexpr int back = WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, forward = WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                stop = WEBKIT_CONTEXT_MENU_ACTION_STOP, reload = WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                open_link = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, open_image = WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
                cut = WEBKIT_CONTEXT_MENU_ACTION_CUT, copy = WEBKIT_CONTEXT_MENU_ACTION_COPY,
                paste = WEBKIT_CONTEXT_MENU_ACTION_PASTE, select_all = WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
                methods = WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS;
  struct Case {
    const char* what;
    std::vector<int> shown, left;
    bool hidden;
  };
  // Dropping entries can strand separators. In the third case those around "copy" end up at the
  // edges and go. In the fourth, removing the image leaves three in a row, which become one. A
  // menu that is already all editing entries keeps its separators.
  const Case cases[] = {
      {"the page outside a field", {back, forward, stop, reload}, {}, true},
      {"a text field", {cut, copy, paste, sep, select_all, sep, methods}, {cut, copy, paste, sep, select_all, sep, methods}, false},
      {"a link and a selection", {open_link, sep, copy, sep, back, reload}, {copy}, false},
      {"an image between entries", {copy, sep, open_image, sep, sep, select_all}, {copy, sep, select_all}, false},
  };
  for (const Case& c : cases) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (int action : c.shown)
      webkit_context_menu_append(menu, action == sep ? webkit_context_menu_item_new_separator()
                                                     : webkit_context_menu_item_new_from_stock_action(
                                                           static_cast<WebKitContextMenuAction>(action)));
    // This call edits the menu in place and answers whether nothing is left to show, so it must
    // run before the entries are read back.
    EXPECT_EQ(keep_only_editing_entries(menu), c.hidden) << c.what;
    EXPECT_EQ(menu_actions(menu), c.left) << c.what;
    g_object_unref(menu);
  }
}

// The "<" is escaped so that a closing script tag cannot end the surrounding script. U+2028 and
// U+2029 are escaped because older JavaScript treats them as line breaks inside a string. The text
// with a zero byte is built with an explicit length of 5; without it the string would stop after
// "nul".
TEST(BridgeScripts, StringLiteralsCannotEndTheScriptTheyArePastedInto) {
  struct Case {
    std::string text, literal;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\r", "\"line\\nbreak\\r\""},
      {"</script>", "\"\\x3c/script>\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", "\"\\u2028|\\u2029\""},
      {"音乐", "\"音乐\""},
  };
  for (const Case& c : cases) EXPECT_EQ(javascript_string(c.text), c.literal);
  // The key must stand in the script as a constant with exactly this spelling, set in quotes as a
  // literal.
  EXPECT_NE(bridge_script("abc123").find("const key = \"abc123\";"), std::string::npos);
}

TEST(PagePainting, TheCpuPaintsWhereTheDeviceFolderHoldsNoRenderNode) {
  const auto base = std::filesystem::path(testing::TempDir()) / "lumetra-dri";
  // An interrupted earlier run may have left folders behind, and a stale render node would turn
  // the "empty" case around.
  std::filesystem::remove_all(base);
  struct Case {
    const char* name;
    bool present;
    std::vector<std::string> entries;
    bool cpu;
  };
  // A card node alone does not count as a GPU to paint with. A render node does, whatever its
  // number: renderD129 is enough even where there is no renderD128.
  const std::vector<Case> cases = {
      {"absent", false, {}, true},
      {"empty", true, {}, true},
      {"card-only", true, {"card0", "by-path"}, true},
      {"render-node", true, {"card0", "renderD128"}, false},
      {"second-gpu", true, {"card1", "renderD129"}, false},
  };
  for (const Case& c : cases) {
    const auto dri = base / c.name;
    if (c.present) std::filesystem::create_directories(dri);
    // Ordinary files take the place of device nodes, so the function must judge by the entry names
    // alone for these cases to pass.
    for (const std::string& entry : c.entries) std::ofstream(dri / entry).put('\n');
    EXPECT_EQ(page_paints_on_cpu(dri), c.cpu) << c.name;
  }
  std::filesystem::remove_all(base);
}

// Reads the setting back from WebKit by its identifier. A WebKit that does not know the identifier
// gives false, so the case that expects true fails and makes the loss visible.
bool compositing_only_what_changed(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool enabled = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string(webkit_feature_get_identifier(feature)) == "UseDamagingInformationForCompositing")
      enabled = webkit_settings_get_feature_enabled(settings, feature);
  }
  // The list belongs to the caller; the features read from it are borrowed and must not be used
  // after this.
  webkit_feature_list_unref(features);
  return enabled;
}

// Painted through software GL the window would stay on its loading screen; a WebKit that drops or renames
// the choice would go back to compositing every frame whole without a word.
TEST(PagePainting, OnlyAPagePaintedOnTheCpuIsCompositedByWhatChanged) {
  if (!page_paints_on_cpu()) GTEST_SKIP() << "this machine has a GPU render node";
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  const char* before = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  // The text is copied because the pointer from getenv may become invalid once the loop changes
  // the variable.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  struct Case {
    const char* cpu_painting;
    bool asked;
  };
  // Only "1" asks for the change; "0" counts the same as an unset variable.
  for (const Case& c : {Case{"1", true}, Case{"0", false}, Case{nullptr, false}}) {
    if (c.cpu_painting) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", c.cpu_painting, 1);
    else unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    WebKitSettings* settings = webkit_settings_new();
    const char* name = c.cpu_painting ? c.cpu_painting : "unset";
    // Both the returned answer and the setting itself are checked. EXPECT and not ASSERT, since an
    // early return would leave the variable changed for the tests after this one.
    EXPECT_EQ(composite_only_what_changed(settings), c.asked) << name;
    EXPECT_EQ(compositing_only_what_changed(settings), c.asked) << name;
    g_object_unref(settings);
  }
  if (saved) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", saved->c_str(), 1);
  else unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
}

}  // namespace
}  // namespace lumetra
