// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/window.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/bridge_script.h"
#include "shell/gtk/call_threads.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/gtk_host.h"
#include "shell/gtk/page.h"
#include "shell/gtk/page_channel.h"

namespace zb {

namespace {

// The page paints without GL (see makeView), yet WebKit still opens an EGL
// display to ask what the machine can do. Where that display is Mesa's
// software one, softpipe answers without starting LLVM's code generator,
// and GTK needs no GL of its own. Set as the module loads, before any thread
// can read the environment; a user's own choice of either stays.
bool glDisabledHere = false;

[[gnu::constructor]] void preferLightGL() {
    glDisabledHere = !getenv("GDK_GL");
    setenv("GDK_GL", "disable", 0);
    setenv("GALLIUM_DRIVER", "softpipe", 0);
}

// WebKit warns on every start that GTK has no GL, which is the choice made
// above, not a fault to show a user.
void onWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (glDisabledHere && message && std::string_view(message).starts_with("Disabled hardware acceleration because GTK "))
        return;
    g_log_default_handler(domain, level, message, nullptr);
}

constexpr std::string_view pageUri = "app://main/index.html";

// How long calls still running may take to finish once the window is gone.
constexpr std::chrono::milliseconds closingGrace{2000};

bool isOwnPage(std::string_view uri) {
    return uri == pageUri || (uri.starts_with(pageUri) && uri[pageUri.size()] == '#');
}

// Everything the signal handlers point to; outlives the main loop.
struct shell {
    shellService& service;
    const windowOptions& options;
    std::shared_ptr<pageChannel> channel;
    gtkHost host;
    callThreads calls;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool asking = false;  // the close question is showing
    // A drop of files taken from WebKit, waiting for its list of files.
    bool dropping = false;
    int dropX = 0, dropY = 0;

    shell(shellService& s, const windowOptions& o)
        : service(s),
          options(o),
          channel(std::make_shared<pageChannel>([this](const std::string& script) { evaluate(script); })),
          host(channel, o.answers) {}

    void evaluate(const std::string& script) {
        if (view)
            webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
    }
};

Result<json> runCall(shellService& service, const std::string& name, const json& args) {
    // The thread's edge: an exception escaping here would end the program.
    try {
        return service.call(name, args);
    } catch (const std::exception& e) {
        return fail(callFailed(name, e.what()));
    }
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
    auto& s = *static_cast<shell*>(p);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    g_autofree char* text = jsc_value_to_string(value);
    json m = json::parse(text, nullptr, false);
    if (m.is_discarded() || !m.is_object()) return;
    if (m.contains("ready")) {
        s.channel->pageReady();
        return;
    }
    if (!m.contains("id") || !m["id"].is_number_unsigned() || !m.contains("name") || !m["name"].is_string()) return;
    auto id = m["id"].get<std::uint64_t>();
    json args = m.contains("args") && m["args"].is_array() ? m["args"] : json::array();
    auto page = s.channel->page();
    auto started = s.calls.start([&s, page, id, name = m["name"].get<std::string>(), args = std::move(args)] {
        s.channel->answer(page, id, runCall(s.service, name, args));
    });
    if (!started) s.channel->answer(page, id, fail(started.error()));
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<shell*>(p)->channel->pageGone();
}

void serveAppScheme(WebKitURISchemeRequest* request, gpointer) {
    if (!isOwnPage(webkit_uri_scheme_request_get_uri(request))) {
        g_autoptr(GError) e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a part of the program");
        webkit_uri_scheme_request_finish_error(request, e);
        return;
    }
    auto page = pageHtml();
    g_autoptr(GInputStream) in = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
    webkit_uri_scheme_request_finish(request, in, static_cast<gint64>(page.size()), "text/html");
}

// Only the program's own page is ever shown: a link, a script or a file
// dropped on the view (which WebKit would open) goes nowhere.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (isOwnPage(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// A drop of files from the desktop is the shell's: WebKit hands the page no
// files for it, then opens the file in place of the page. The page gets a
// token for the paths, never the paths; the service keeps them.
gboolean onDragDrop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer p) {
    auto& s = *static_cast<shell*>(p);
    GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
    if (!g_list_find(gdk_drag_context_list_targets(context), uris)) return FALSE;
    s.dropping = true;
    s.dropX = x;
    s.dropY = y;
    gtk_drag_get_data(view, context, uris, time);
    return TRUE;
}

// Local files only: a remote or non-file URI is left out.
std::optional<std::string> localPath(const char* uri) {
    g_autofree char* hostname = nullptr;
    g_autofree char* path = g_filename_from_uri(uri, &hostname, nullptr);
    if (!path || (hostname && std::string_view(hostname) != "localhost")) return std::nullopt;
    return std::string(path);
}

void onDragDataReceived(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                        gpointer p) {
    auto& s = *static_cast<shell*>(p);
    if (!s.dropping || gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
    s.dropping = false;
    g_signal_stop_emission_by_name(view, "drag-data-received");
    std::vector<std::string> paths;
    json names = json::array();
    g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
    for (char** u = uris; u && *u; ++u)
        if (auto path = localPath(*u)) {
            g_autofree char* name = g_path_get_basename(path->c_str());
            g_autofree char* shown = g_filename_display_name(name);
            names.push_back(shown);
            paths.push_back(std::move(*path));
        }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (paths.empty()) return;
    std::string token = s.service.dropped(std::move(paths));
    if (token.empty()) return;
    double zoom = s.view ? webkit_web_view_get_zoom_level(s.view) : 1.0;
    if (!(zoom > 0)) zoom = 1.0;
    s.host.emit("drop", json{{"token", token}, {"x", s.dropX / zoom}, {"y", s.dropY / zoom}, {"names", names}});
}

void closeNow(shell& s) {
    if (s.window) gtk_widget_destroy(s.window);
}

// Both the window's close button and a close of the view (WebDriver's
// "close window") come here: ask first when the service has a question.
void requestClose(shell& s) {
    if (s.asking) return;
    std::string question = s.service.closeQuestion();
    if (question.empty()) {
        closeNow(s);
        return;
    }
    s.asking = true;
    askOnMain(GTK_WINDOW(s.window), s.options.answers, question, [&s](bool yes) {
        s.asking = false;
        if (yes) closeNow(s);
    });
}

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer p) {
    requestClose(*static_cast<shell*>(p));
    return TRUE;
}

void onViewClose(WebKitWebView*, gpointer p) { requestClose(*static_cast<shell*>(p)); }

void onWindowDestroy(GtkWidget*, gpointer p) {
    auto& s = *static_cast<shell*>(p);
    s.channel->close();
    s.host.close();
    s.window = nullptr;
    s.view = nullptr;
    gtk_main_quit();
}

WebKitWebView* onAutomationCreateView(WebKitAutomationSession*, gpointer p) { return static_cast<shell*>(p)->view; }

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
    auto& s = *static_cast<shell*>(p);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, s.options.automationName.c_str());
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateView), p);
}

std::string noDisplayReason() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !*x) && (!wayland || !*wayland))
        return "cannot open the window: no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    const char* name = gdk_get_display_arg_name();
    return std::string("cannot open the window: cannot open display ") + (name ? name : x && *x ? x : wayland);
}

WebKitWebContext* makeContext(shell& s) {
    // Ephemeral: the page keeps nothing on disk between runs.
    g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, "app", serveAppScheme, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
    if (s.options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), &s);
    }
    return context;
}

WebKitWebView* makeView(shell& s, WebKitWebContext* context) {
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::zb", G_CALLBACK(onScriptMessage), &s);
    webkit_user_content_manager_register_script_message_handler(content, "zb");
    auto script = bridgeScript();
    WebKitUserScript* bridge = webkit_user_script_new(std::string(script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "is-controlled-by-automation", s.options.automation, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // The page is a few lists and pictures: painting it without GL compositing keeps Mesa's
    // software GL (and the LLVM it drags in) out of the page's process, about 90 MB.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GdkRGBA background;
    if (gdk_rgba_parse(&background, s.options.background.c_str())) webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &s);
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) -> gboolean {
                         webkit_permission_request_deny(r);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &s);
    g_signal_connect(view, "close", G_CALLBACK(onViewClose), &s);
    g_signal_connect(view, "drag-drop", G_CALLBACK(onDragDrop), &s);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(onDragDataReceived), &s);
    return view;
}

GtkWidget* makeWindow(shell& s) {
    const auto& o = s.options;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
    GdkGeometry min{};
    min.min_width = o.minWidth;
    min.min_height = o.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &min, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

    g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
    std::string rule = "window { background-color: " + o.background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), &s);
    g_signal_connect(window, "destroy", G_CALLBACK(onWindowDestroy), &s);
    return window;
}

}  // namespace

windowOptions programWindow() {
    return {
        .title = "ZOLT Borva Wavetable Manager",
        .width = 1220,
        .height = 980,
        .minWidth = 920,
        .minHeight = 640,
        .background = "#24002a",
    };
}

Status runWindow(shellService& service, const windowOptions& options) {
    // Docks match the window to the program's menu entry and icon by these.
    g_set_prgname("zolt-borva-wm");
    if (!gtk_init_check(nullptr, nullptr)) return fail(noDisplayReason());
    g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, onWarning, nullptr);
    gtk_window_set_default_icon_name("zolt-borva-wm");

    // Tasks still queued for the main loop when it ends point here; they
    // never run, since the loop does not run again.
    shell s(service, options);
    g_autoptr(WebKitWebContext) context = makeContext(s);
    s.view = makeView(s, context);
    s.window = makeWindow(s);
    s.host.setWindow(GTK_WINDOW(s.window));
    gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));

    service.started(s.host);
    webkit_web_view_load_uri(s.view, std::string(pageUri).c_str());
    gtk_widget_show_all(s.window);
    gtk_main();

    // A write or an install the user chose to abandon stops at its next
    // safe point first: cut short at any other, the MPC's names could
    // stop matching its sounds.
    service.closing();
    if (!s.calls.waitIdle(closingGrace)) {
        // What still runs is neither a write nor an install: ending here
        // leaves every file either old or new.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return {};
}

}  // namespace zb
