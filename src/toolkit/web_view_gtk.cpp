// The web view of GTK: WebKitGTK, reached through wxWidgets' native backend.
// Here the view is set up (its web process extension, how it draws, where
// it keeps its data) and brought back when its web process dies.
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/fs.h"
#include "common/log.h"
#include "common/private_dir.h"
#include "common/result.h"
#include "common/text.h"
#include "desktop/glib_ptr.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "toolkit/web/web_policy.h"
#include "toolkit/web_extension_gtk.h"
#include "toolkit/web_view.h"
#include "toolkit/web_view_gtk.h"

namespace drovek::toolkit {
namespace {

// A web process reads what the view tells it between the page's scripts: a
// page that never yields (a script spinning) would keep it running after
// the view, and the shell, have gone. It ends with its view.
void on_view_destroyed(GtkWidget* widget, gpointer data) {
  Guard& guard = **static_cast<SharedGuard*>(data);
  guard.closing = true;
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(widget));
}

Guard* guard_of(wxWebView& view) {
  auto* native = static_cast<WebKitWebView*>(view.GetNativeBackend());
  return native != nullptr ? static_cast<Guard*>(g_object_get_data(G_OBJECT(native), kGuardData))
                           : nullptr;
}

// Where the window's web processes find their extension: beside the
// executable, as the server is.
std::optional<std::string> web_extension_dir() {
  const std::optional<std::string> exe = platform::current_exe_path();
  if (!exe) return std::nullopt;
  const size_t slash = exe->rfind('/');
  const std::string exe_dir = slash == std::string::npos ? "." : exe->substr(0, slash);
  return exe_dir + "/" + kWebExtensionDir;
}

// The extension's file, and whether the web processes were pointed at it.
struct WebExtension {
  std::string file;
  bool given = false;
  bool reported = false;  // that it is missing, or did not start: once, not for each web process
  std::string home;       // the origin the web processes keep to; the one window's
};

WebExtension& web_extension() {
  static WebExtension extension;  // main thread only
  return extension;
}

// What a missing extension, or one that did not start, leaves the window.
void report_extension(const std::string& what) {
  WebExtension& extension = web_extension();
  if (std::exchange(extension.reported, true)) return;
  log_app(what + ",其他网站的页面和框架只能在其回答到达时拦截");
}

// After wxWidgets' handler, which points WebKit at an extension of its own
// that this application does not use.
void on_initialize_web_extensions(WebKitWebContext* context, gpointer) {
  WebExtension& extension = web_extension();
  const std::optional<std::string> dir = web_extension_dir();
  extension.file = dir.value_or(".") + "/" + kWebExtensionFile;
  if (!dir || ::access(extension.file.c_str(), R_OK) != 0) {
    report_extension("找不到网页进程扩展 " + path_text(extension.file));
    return;
  }
  extension.given = true;
  webkit_web_context_set_web_extensions_directory(context, dir->c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_string(extension.home.c_str()));
}

// The extension says so as its page is made, before the page's first load
// commits: a file WebKit could not load (empty, damaged, or of another
// build) says nothing.
gboolean on_extension_started(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), kExtensionStartedMessage) != 0) {
    return FALSE;
  }
  (*static_cast<SharedGuard*>(data))->extension_started = true;
  return TRUE;
}

void report_extension_not_started() {
  const WebExtension& extension = web_extension();
  if (extension.given) {
    report_extension("网页进程扩展 " + path_text(extension.file) + " 没有在网页进程中启动");
  }
}

void check_extension_started(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED && !(*static_cast<SharedGuard*>(data))->extension_started) {
    report_extension_not_started();
  }
}

// The page's process is gone, and with it what the window showed: the last
// picture stays, frozen. The page is loaded again at once; a process that
// dies again soon after that is left dead, so that a page that kills its
// process every time does not spin.
constexpr std::chrono::seconds kCrashLoopWindow{10};

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "崩溃";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "超出内存限制";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "被终止";
  }
  return "原因不明";
}

// No base address: the page is a document of no origin.
void load_own_page(const Guard& guard) {
  webkit_web_view_load_html(guard.native, guard.own_page->c_str(), nullptr);
}

void load_home_again(Guard& guard) {
  guard.page_lost = false;
  guard.reloaded_at = std::chrono::steady_clock::now();
  if (guard.own_page) {
    load_own_page(guard);
  } else {
    webkit_web_view_load_uri(guard.native, guard.options.home.text().c_str());
  }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  Guard& guard = **static_cast<SharedGuard*>(data);
  if (guard.closing) return;
  // A file WebKit cannot load may end the process as it loads it.
  if (!std::exchange(guard.extension_started, false)) report_extension_not_started();
  const std::string why = termination_reason(reason);
  if (guard.reloaded_at &&
      std::chrono::steady_clock::now() - *guard.reloaded_at < kCrashLoopWindow) {
    log_app("网页内容进程在重新加载后 10 秒内再次退出(" + why + "),下次打开面板时再加载");
    guard.page_lost = true;
    return;
  }
  log_app("网页内容进程已退出(" + why + "),重新加载面板");
  load_home_again(guard);
}

// A service worker runs apart from every page, where the extension sees
// none of its requests; the dashboard, served from this machine, has no
// need of one. Before the first page's scripts run.
void refuse_service_workers(WebKitWebView* native) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "ServiceWorkers") == 0) {
      webkit_settings_set_feature_enabled(webkit_web_view_get_settings(native), feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

// The views are made in WebKit's default context, which keeps the pages'
// local storage in $XDG_DATA_HOME/<program name> and its cache in
// $XDG_CACHE_HOME/<program name>, named by the program's name when they are
// first asked for (settle_web_data_dirs). These are those two, named the
// same way at the same moment.
const std::string& default_data_dir() {
  static const std::string dir = join_path(g_get_user_data_dir(), g_get_prgname());
  return dir;
}
const std::string& default_cache_dir() {
  static const std::string dir = join_path(g_get_user_cache_dir(), g_get_prgname());
  return dir;
}

// The folder WebKit was told, else its default.
std::string program_folder(const gchar* told, const std::string& fallback) {
  return told != nullptr ? std::string(told) : fallback;
}

using ContentManagerPtr = GlibPtr<WebKitUserContentManager, g_object_unref>;

void on_websocket_rules(GObject* store, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<ContentManagerPtr> manager(static_cast<ContentManagerPtr*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  const GErrorPtr failure(error);
  if (filter == nullptr) {
    log_app(std::string("无法限制网页的 WebSocket 连接: ") +
            (failure ? failure->message : "原因不明"));
    return;
  }
  webkit_user_content_manager_add_filter(manager->get(), filter);
  webkit_user_content_filter_unref(filter);
}

// A page's WebSockets are opened without a request the extension sees; a
// content filter of WebKit's own keeps them to the dashboard's origin. It is
// compiled off the main thread, into the cache, and holds from the moment it
// is in place: a few milliseconds, while the dashboard's first answer is on
// its way.
void keep_websockets_home(WebKitWebView* native, const Url& home) {
  WebKitWebsiteDataManager* data =
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(native));
  const std::string path =
      join_path(program_folder(webkit_website_data_manager_get_base_cache_directory(data),
                               default_cache_dir()),
                "content-filters");
  const GlibPtr<WebKitUserContentFilterStore, g_object_unref> store(
      webkit_user_content_filter_store_new(path.c_str()));
  const std::string rules = content_rules(home, {"websocket"});
  const GlibPtr<GBytes, g_bytes_unref> source(g_bytes_new(rules.data(), rules.size()));
  auto* manager = new ContentManagerPtr(
      WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(native))));
  webkit_user_content_filter_store_save(store.get(), "drovek-websockets", source.get(), nullptr,
                                        on_websocket_rules, manager);
}

// What the window keeps (its login among it) is the user's alone, as a
// browser keeps its profile: before WebKit writes anything, its folders are
// made for the user only, and closed to others if they were not.
void keep_private(const std::string& dir) {
  if (const Result<void, OsError> kept = keep_dir_private(dir); !kept.ok()) {
    log_app("无法把 " + path_text(dir) + " 设为只有自己能访问: " + kept.error().text());
  }
}

}  // namespace

void prepare_web_view_for(const Url& home) {
  web_extension().home = home.text();
  static const bool connected = [] {
    g_signal_connect_after(webkit_web_context_get_default(), "initialize-web-extensions",
                           G_CALLBACK(on_initialize_web_extensions), nullptr);
    return true;
  }();
  (void)connected;
}

void prepare_web_views() {
  // The dashboard is a plain page that gains nothing from GL, and drawn
  // without it WebKit's processes need less memory and idle CPU, and the
  // page shows sooner (bench/README.md has the figures). The policy has to
  // be in place before the first load (wxWidgets loads inside Create(), and
  // switching it on a running web process crashes that process), so it is
  // set the one way WebKit reads before any view exists: its own variable,
  // read once when the first view's settings are made. A value the user has
  // set is kept: WEBKIT_DISABLE_COMPOSITING_MODE=0 turns acceleration back
  // on. The server and the programs that open files (a browser among them)
  // are not this view and get the user's environment.
  set_for_shell_only("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
}

void guard_web_view(wxWebView& view, WebViewGuard options) {
  auto* native = static_cast<WebKitWebView*>(view.GetNativeBackend());
  auto guard = std::make_shared<Guard>(
      Guard{.options = std::move(options), .view = &view, .native = native});
  g_object_set_data(G_OBJECT(native), kGuardData, guard.get());
  guard_navigation(view, guard);
  connect(native, "web-process-terminated", on_web_process_terminated, guard);
  connect(native, "destroy", on_view_destroyed, guard);
  connect(native, "user-message-received", on_extension_started, guard);
  connect(native, "load-changed", check_extension_started, guard);
  guard_downloads(guard);
  guard_printing(guard);
  refuse_service_workers(native);
  keep_websockets_home(native, guard->options.home);
}

void settle_web_data_dirs() {
  // WebKit names the directories that every data manager falls back on the
  // first time one is asked for them; a manager made only to ask costs
  // WebKit's start-up (a few MiB) but no web context.
  const GlibPtr<WebKitWebsiteDataManager, g_object_unref> data(
      webkit_website_data_manager_new(nullptr));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_website_data_manager_get_local_storage_directory(data.get());
  webkit_website_data_manager_get_disk_cache_directory(data.get());
  G_GNUC_END_IGNORE_DEPRECATIONS
  default_data_dir();
  default_cache_dir();
}

void keep_web_data() {
  static bool kept = false;
  if (std::exchange(kept, true)) return;
  // The cookies go beside the local storage.
  WebKitWebsiteDataManager* data =
      webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
  const std::string data_dir =
      program_folder(webkit_website_data_manager_get_base_data_directory(data), default_data_dir());
  keep_private(data_dir);
  keep_private(program_folder(webkit_website_data_manager_get_base_cache_directory(data),
                              default_cache_dir()));
  // WebKit keeps the cookies in memory unless given a store; the store holds
  // only those with an expiry.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               join_path(data_dir, "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

void cancel_questions_of(GtkWidget* dialog) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* entry = toplevels; entry != nullptr; entry = entry->next) {
    auto* window = GTK_WINDOW(entry->data);
    if (GTK_IS_DIALOG(window) && gtk_window_get_transient_for(window) == GTK_WINDOW(dialog) &&
        gtk_widget_get_visible(GTK_WIDGET(window))) {
      gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
    }
  }
  g_list_free(toplevels);
}

void close_web_dialogs() {
  stop_asking_where_to_save();
  stop_printing();
}

void load_home(wxWebView& view, const Url& home) {
  Guard* guard = guard_of(view);
  if (guard == nullptr) return;
  if (guard->options.home.text() != home.text()) {
    // The WebSockets of the new home, and those alone, from now on.
    webkit_user_content_manager_remove_all_filters(
        webkit_web_view_get_user_content_manager(guard->native));
    keep_websockets_home(guard->native, home);
  }
  guard->options.home = home;
  guard->own_page.reset();
  // The web processes to come learn it as they start, the one there is
  // before the load (messages and loads reach it in order).
  web_extension().home = home.text();
  webkit_web_view_send_message_to_page(
      guard->native,
      webkit_user_message_new(kHomeMessage, g_variant_new_string(home.text().c_str())), nullptr,
      nullptr, nullptr);
  webkit_web_view_load_uri(guard->native, home.text().c_str());
}

void show_own_page(wxWebView& view, const std::string& html) {
  Guard* guard = guard_of(view);
  if (guard == nullptr) return;
  guard->own_page = html;
  load_own_page(*guard);
}

bool reload_lost_page(wxWebView& view) {
  Guard* guard = guard_of(view);
  if (guard == nullptr || !guard->page_lost) return false;
  load_home_again(*guard);
  return true;
}

}  // namespace drovek::toolkit
