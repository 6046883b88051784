// The web view of GTK: WebKitGTK, reached through wxWidgets' native backend.
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <wx/app.h>
#include <wx/weakref.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/log.h"
#include "common/spawn.h"
#include "common/text.h"
#include "desktop/glib_ptr.h"
#include "platform/platform.h"
#include "toolkit/web/web_policy.h"
#include "toolkit/web_extension_gtk.h"
#include "toolkit/web_view.h"

namespace drovek::toolkit {
namespace {

// What the handlers of one view share; it lives as long as the longest of
// the view and its downloads.
struct Guard {
  WebViewGuard options;
  wxWeakRef<wxWebView> view;
  WebKitWebView* native = nullptr;  // valid while `view` is
  HandOffBudget budget;
  bool burst_timer = false;          // whether a timer will report the refusals
  bool new_window_for_form = false;  // what the new window asked for last
  // When the page was last loaded again after its web process died, and
  // whether it is gone now, waiting for the user to open the panel.
  std::optional<std::chrono::steady_clock::time_point> reloaded_at;
  bool page_lost = false;
};
using SharedGuard = std::shared_ptr<Guard>;

// Where a view's guard is found from the view, for the emission hook below
// and the calls that have only the view.
constexpr const char* kGuardData = "drovek-guard";

void delete_guard(gpointer data, GClosure*) {
  delete static_cast<SharedGuard*>(data);
}

template <typename Handler>
gulong connect(gpointer instance, const char* signal, Handler handler, const SharedGuard& guard) {
  return g_signal_connect_data(instance, signal, G_CALLBACK(handler), new SharedGuard(guard),
                               delete_guard, GConnectFlags{});
}

std::string request_uri(WebKitURIRequest* request) {
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// Whether the answer suggests a file name with a "/" in it, plain or
// percent-encoded. WebKit crashes on working out such a name (the network
// process on a download, and this process when asked for it), before anyone
// is asked where to save, so the header is read as it came.
bool names_a_path(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (disposition == nullptr) return false;
  const std::string value = disposition;
  return value.find('/') != std::string::npos || value.find("%2F") != std::string::npos ||
         value.find("%2f") != std::string::npos;
}

// The timer of a burst of refused hand-offs: one line once it is over.
gboolean report_burst(gpointer data) {
  Guard& guard = **static_cast<SharedGuard*>(data);
  if (const size_t refused = guard.budget.take_finished_burst(HandOffBudget::Clock::now())) {
    log_app(ignored_hand_offs_message(refused));
  }
  if (guard.budget.burst_pending()) return G_SOURCE_CONTINUE;
  guard.burst_timer = false;
  return G_SOURCE_REMOVE;
}

void delete_guard_data(gpointer data) {
  delete static_cast<SharedGuard*>(data);
}

// Hands an address of another origin to the browser, within the page's
// budget; what goes beyond it is counted and reported once its burst is over.
void hand_off(const SharedGuard& guard, const std::string& url, bool needs_gesture) {
  if (guard->budget.take(HandOffBudget::Clock::now(), needs_gesture)) {
    guard->options.on_foreign_address(url);
    return;
  }
  if (guard->burst_timer) return;
  guard->burst_timer = true;
  const auto gap = static_cast<guint>(HandOffBudget::kBurstGap.count());
  g_timeout_add_full(G_PRIORITY_DEFAULT, gap, report_burst, new SharedGuard(guard),
                     delete_guard_data);
}

bool is_form_submission(WebKitNavigationAction* action) {
  const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
  return type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
         type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
}

// A navigation, before anything is requested: other schemes are refused, and
// forms are sent to the dashboard only. Whether a page or a frame goes to
// another origin WebKitGTK does not say here; the web process extension
// stops those before their request and tells which it was.
bool allow_navigation(const Guard& guard, WebKitNavigationAction* action) {
  const std::string url = request_uri(webkit_navigation_action_get_request(action));
  switch (destination_of(url, guard.options.home)) {
    case Destination::Window:
      return true;
    case Destination::Browser:
      if (!is_form_submission(action)) return true;
      log_app(form_refusal_message(url));
      return false;
    case Destination::Refused:
      log_app(refusal_message(url));
      return false;
  }
  return false;
}

// A main frame's answer, after every redirect: a page of another origin that
// got this far (the extension missing) is not shown either.
bool allow_response(const SharedGuard& guard, WebKitResponsePolicyDecision* response) {
  const std::string url = request_uri(webkit_response_policy_decision_get_request(response));
  if (names_a_path(webkit_response_policy_decision_get_response(response))) {
    log_app("拒绝下载 " + shown_address(url) + ": 建议的文件名含有 \"/\"");
    return false;
  }
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return true;
  switch (destination_of(url, guard->options.home)) {
    case Destination::Window:
      return true;
    case Destination::Browser:
      hand_off(guard, url, false);
      return false;
    case Destination::Refused:
      log_app(refusal_message(url));
      return false;
  }
  return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const SharedGuard& guard = *static_cast<SharedGuard*>(data);
  bool allowed = true;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      allowed = allow_navigation(*guard, webkit_navigation_policy_decision_get_navigation_action(
                                             WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
      break;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // A file the dashboard built is saved as any download.
      if (is_own_blob(request_uri(webkit_response_policy_decision_get_request(response)),
                      guard->options.home) &&
          webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      allowed = allow_response(guard, response);
      break;
    }
    default:
      return FALSE;
  }
  if (allowed) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A document load of another origin that the extension stopped before its
// request: a frame's is refused, a form's too, and a page's goes to the
// browser.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  const SharedGuard& guard = *static_cast<SharedGuard*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), kStoppedLoadMessage) != 0) return FALSE;
  const std::optional<StoppedLoad> stopped =
      stopped_load_from(webkit_user_message_get_parameters(message));
  if (!stopped) return TRUE;
  if (stopped->in_frame) {
    log_app(frame_refusal_message(stopped->url));
  } else if (stopped->method != "GET") {
    log_app(form_refusal_message(stopped->url));
  } else {
    hand_off(guard, stopped->url, false);
  }
  return TRUE;
}

// wxWidgets turns the decision on a new window into its event, and ends the
// decision, before any handler of ours runs; its event does not tell a form
// from a link. This hook, which runs before every handler, notes which asked.
gboolean note_new_window(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 3 || !G_VALUE_HOLDS_OBJECT(&values[0]) || !G_VALUE_HOLDS_OBJECT(&values[1]) ||
      g_value_get_enum(&values[2]) != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return TRUE;
  }
  auto* guard =
      static_cast<Guard*>(g_object_get_data(G_OBJECT(g_value_get_object(&values[0])), kGuardData));
  auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
  if (guard != nullptr) {
    guard->new_window_for_form =
        is_form_submission(webkit_navigation_policy_decision_get_navigation_action(decision));
  }
  return TRUE;  // for every decision to come
}

// Each click or key press in the window lets the page hand one address to the
// browser.
gboolean on_user_input(GtkWidget*, GdkEvent* event, gpointer data) {
  Guard& guard = **static_cast<SharedGuard*>(data);
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS) {
    guard.budget.user_gesture(HandOffBudget::Clock::now());
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  Guard& guard = **static_cast<SharedGuard*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) guard.budget.page_loaded();
}

// A load of another origin fails when it was stopped, by the extension or
// at its answer; the view keeps the page it has instead of showing an error
// page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
  const Guard& guard = **static_cast<SharedGuard*>(data);
  const std::string url = uri != nullptr ? uri : "";
  return url == kStoppedLoadAddress ||
         destination_of(url, guard.options.home) == Destination::Browser;
}

bool is_directory(const char* path) {
  struct stat info;
  return path != nullptr && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The user's download folder where there is one, else the home folder.
const char* download_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return is_directory(downloads) ? downloads : g_get_home_dir();
}

std::string download_uri(WebKitDownload* download) {
  return request_uri(webkit_download_get_request(download));
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    return;
  }
  log_app("下载 " + shown_address(download_uri(download)) + " 失败: " + error->message);
}

// A download waiting to be asked about.
struct PendingSave {
  SharedGuard guard;
  GlibPtr<WebKitDownload, g_object_unref> download;
  std::string name;
};

// One save dialog at a time, so that dialogs never pile up: a download that
// starts while one is open waits and is asked next, in the order they came.
// The dialog runs no loop of its own (it answers through its response), so
// the tray menu and the exit go on as usual while it is open. Once the
// application is ending, none is asked: each is cancelled.
struct SaveQueue {
  std::deque<PendingSave> waiting;
  std::optional<PendingSave> asked;  // whose dialog is open
  GtkWidget* dialog = nullptr;
  bool ending = false;
};

SaveQueue& save_queue() {
  static SaveQueue queue;  // main thread only
  return queue;
}

// GTK holds a modal dialog's grab within the dialog's window group. Alone in
// a group of its own, the dialog keeps its place above the window it belongs
// to, and the tray icon and its menu go on working.
void keep_grab_to_itself(GtkWidget* dialog) {
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(dialog));
  g_object_unref(group);  // the window holds it
}

void ask_next();

// Nothing is written unless the user picks a place.
void on_save_response(GtkDialog* dialog, gint response, gpointer) {
  SaveQueue& queue = save_queue();
  PendingSave save = std::move(*queue.asked);
  queue.asked.reset();
  queue.dialog = nullptr;
  const GCharPtr uri(response == GTK_RESPONSE_ACCEPT && !queue.ending
                         ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))
                         : nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (uri) {
    // The dialog has asked before replacing a file.
    webkit_download_set_allow_overwrite(save.download.get(), TRUE);
    webkit_download_set_destination(save.download.get(), uri.get());
  } else {
    webkit_download_cancel(save.download.get());
  }
  ask_next();
}

void show_save_dialog(PendingSave save) {
  GtkWindow* parent = GTK_WINDOW(wxGetTopLevelParent(save.guard->view)->GetHandle());
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new("保存下载的文件", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
                                  GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, download_folder());
  gtk_file_chooser_set_current_name(chooser, save.name.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  keep_grab_to_itself(dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), nullptr);
  SaveQueue& queue = save_queue();
  queue.asked = std::move(save);
  queue.dialog = dialog;
  gtk_widget_show(dialog);
}

void ask_next() {
  SaveQueue& queue = save_queue();
  while (queue.dialog == nullptr && !queue.waiting.empty()) {
    PendingSave next = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    if (queue.ending || !next.guard->view) {
      webkit_download_cancel(next.download.get());
    } else {
      show_save_dialog(std::move(next));
    }
  }
}

// The file chooser's own question (whether to replace a file) runs a loop of
// its own while the dialog waits: it is answered "no".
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

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  SaveQueue& queue = save_queue();
  if (queue.ending) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The download waits until it is decided.
  g_object_ref(download);
  queue.waiting.push_back({*static_cast<SharedGuard*>(data),
                           GlibPtr<WebKitDownload, g_object_unref>(download),
                           plain_file_name(suggested ? suggested : "")});
  // After the signal, so that the dialog is not made inside WebKit's emission.
  wxTheApp->CallAfter([] { ask_next(); });
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const SharedGuard& guard = *static_cast<SharedGuard*>(data);
  if (!guard->view || webkit_download_get_web_view(download) != guard->native) return;
  connect(download, "decide-destination", on_decide_destination, guard);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

// WebKitGTK 2.50 ends this process on an assertion when a page opens a
// window with window.open(), whatever the application answers; a page's
// window.open() becomes a navigation of the window instead, which the
// decisions above then hold to the same rules as a new window. As a
// browser's pop-up blocker does, it opens nothing without a gesture of the
// user.
constexpr const char* kOpenInPlace = R"(window.open = function (url) {
  const activation = navigator.userActivation;
  if (activation !== undefined && !activation.isActive) return null;
  if (url !== undefined && String(url) !== "") {
    top.location.href = new URL(String(url), document.baseURI).href;
  }
  return null;
};)";

void open_windows_in_place(WebKitWebView* native) {
  WebKitUserScript* script =
      webkit_user_script_new(kOpenInPlace, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(native), script);
  webkit_user_script_unref(script);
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

void load_home_again(Guard& guard) {
  guard.page_lost = false;
  guard.reloaded_at = std::chrono::steady_clock::now();
  webkit_web_view_load_uri(guard.native, guard.options.home.text().c_str());
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  Guard& guard = **static_cast<SharedGuard*>(data);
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

Guard* guard_of(wxWebView& view) {
  auto* native = static_cast<WebKitWebView*>(view.GetNativeBackend());
  return native != nullptr ? static_cast<Guard*>(g_object_get_data(G_OBJECT(native), kGuardData))
                           : nullptr;
}

struct ContextHandler {
  WebKitWebContext* context;
  gulong id;
};

// The context outlives the view; its handler goes with the view.
void disconnect_context(gpointer data, GObject*) {
  auto* handler = static_cast<ContextHandler*>(data);
  g_signal_handler_disconnect(handler->context, handler->id);
  delete handler;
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

// The origin the web processes keep to; the one window's, set before its
// view exists.
std::string& extension_home() {
  static std::string home;
  return home;
}

// After wxWidgets' handler, which points WebKit at an extension of its own
// that this application does not use.
void on_initialize_web_extensions(WebKitWebContext* context, gpointer) {
  const std::optional<std::string> dir = web_extension_dir();
  const std::string file = dir.value_or(".") + "/" + kWebExtensionFile;
  if (!dir || ::access(file.c_str(), R_OK) != 0) {
    // Once, not for each web process.
    static bool reported = false;
    if (std::exchange(reported, true)) return;
    log_app("找不到网页进程扩展 " + path_text(file) +
            ",其他网站的页面和框架只能在其回答到达时拦截");
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, dir->c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_string(extension_home().c_str()));
}

}  // namespace

void prepare_web_view_for(const Url& home) {
  extension_home() = home.text();
  static const bool connected = [] {
    g_signal_connect_after(webkit_web_context_get_default(), "initialize-web-extensions",
                           G_CALLBACK(on_initialize_web_extensions), nullptr);
    return true;
  }();
  (void)connected;
}

void prepare_web_views() {
  // The dashboard is a plain page that gains nothing from GL: drawn without
  // it, WebKit's web process needs about half the memory and a sixth of the
  // idle CPU, and the page shows sooner. The policy has to be in place
  // before the first load (wxWidgets loads inside Create(), and switching it
  // on a running web process crashes that process), so it is set the one
  // way WebKit reads before any view exists: its own variable, read once
  // when the first view's settings are made. A value the user has set is
  // kept: WEBKIT_DISABLE_COMPOSITING_MODE=0 turns acceleration back on. The
  // server and the programs that open files (a browser among them) are not
  // this view and get the user's environment.
  set_for_shell_only("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
}

void guard_web_view(wxWebView& view, WebViewGuard options) {
  auto* native = static_cast<WebKitWebView*>(view.GetNativeBackend());
  auto guard = std::make_shared<Guard>(
      Guard{std::move(options), &view, native, {}, false, false, std::nullopt, false});
  // After wxWidgets' own handlers, which let everything through.
  connect(native, "decide-policy", on_decide_policy, guard);
  connect(native, "load-failed", on_load_failed, guard);
  connect(native, "web-process-terminated", on_web_process_terminated, guard);
  connect(native, "load-changed", on_load_changed, guard);
  connect(native, "user-message-received", on_user_message, guard);
  // A new window of another origin goes to the browser when the user asked
  // for it; wxWidgets calls this before the handler of every window, bound
  // earlier, that takes the rest.
  g_object_set_data(G_OBJECT(native), kGuardData, guard.get());
  static const gulong hook = g_signal_add_emission_hook(
      g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, note_new_window, nullptr, nullptr);
  (void)hook;
  view.Bind(wxEVT_WEBVIEW_NEWWINDOW, [guard](wxWebViewEvent& event) {
    const std::string url = event.GetURL().utf8_string();
    const bool form = std::exchange(guard->new_window_for_form, false);
    if (destination_of(url, guard->options.home) != Destination::Browser) {
      event.Skip();
    } else if (form) {
      log_app(form_refusal_message(url));
    } else {
      hand_off(guard, url, true);
    }
  });
  // Before WebKit's own handlers, which may stop the event.
  connect(native, "button-press-event", on_user_input, guard);
  connect(native, "key-press-event", on_user_input, guard);
  open_windows_in_place(native);
  WebKitWebContext* context = webkit_web_view_get_context(native);
  const gulong id = connect(context, "download-started", on_download_started, guard);
  g_object_weak_ref(G_OBJECT(native), disconnect_context, new ContextHandler{context, id});
}

namespace {

// The views are made in WebKit's default context, which keeps the pages'
// local storage in $XDG_DATA_HOME/<program name> and its cache in
// $XDG_CACHE_HOME/<program name>, named by the program's name when they are
// first asked for. This is that data directory, named the same way.
const std::string& default_data_dir() {
  static const std::string dir =
      GCharPtr(g_build_filename(g_get_user_data_dir(), g_get_prgname(), nullptr)).get();
  return dir;
}

}  // namespace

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
}

void keep_web_data() {
  static bool kept = false;
  if (std::exchange(kept, true)) return;
  // The cookies go beside the local storage.
  WebKitWebsiteDataManager* data =
      webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
  const gchar* told = webkit_website_data_manager_get_base_data_directory(data);
  const GCharPtr path(g_build_filename(told != nullptr ? told : default_data_dir().c_str(),
                                       "cookies.sqlite", nullptr));
  // WebKit keeps the cookies in memory unless given a store; the store holds
  // only those with an expiry.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               path.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

bool reload_lost_page(wxWebView& view) {
  Guard* guard = guard_of(view);
  if (guard == nullptr || !guard->page_lost) return false;
  load_home_again(*guard);
  return true;
}

void stop_asking_where_to_save() {
  SaveQueue& queue = save_queue();
  queue.ending = true;
  if (queue.dialog != nullptr) {
    cancel_questions_of(queue.dialog);
    // Its answer cancels the download, and those still waiting after it.
    gtk_dialog_response(GTK_DIALOG(queue.dialog), GTK_RESPONSE_CANCEL);
  } else {
    ask_next();
  }
}

}  // namespace drovek::toolkit
