// The web view of GTK: WebKitGTK, reached through wxWidgets' native backend.
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/weakref.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/log.h"
#include "common/spawn.h"
#include "common/text.h"
#include "platform/platform.h"
#include "toolkit/web_extension_gtk.h"
#include "toolkit/web_policy.h"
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
};
using SharedGuard = std::shared_ptr<Guard>;

// Where a view's guard is found from the view, for the emission hook below.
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
wxString download_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return wxString(is_directory(downloads) ? downloads : g_get_home_dir(), *wxConvFileName);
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

// Asks where to save; nothing is written unless the user picks a place.
void choose_destination(const Guard& guard, WebKitDownload* download, const std::string& name) {
  if (!guard.view) {
    webkit_download_cancel(download);
    return;
  }
  wxFileDialog dialog(wxGetTopLevelParent(guard.view), wxString::FromUTF8("保存下载的文件"),
                      download_folder(), wxString::FromUTF8(name), wxFileSelectorDefaultWildcardStr,
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) {
    webkit_download_cancel(download);
    return;
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(dialog.GetPath().fn_str(), nullptr, &error);
  if (uri == nullptr) {
    log_app("下载 " + shown_address(download_uri(download)) + " 失败: " + error->message);
    g_error_free(error);
    webkit_download_cancel(download);
    return;
  }
  // The dialog has asked before replacing a file.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  // Decided after the signal, so that the dialog's own loop does not run
  // inside WebKit's emission; the download waits until then.
  SharedGuard guard = *static_cast<SharedGuard*>(data);
  g_object_ref(download);
  wxTheApp->CallAfter([guard, download, name = plain_file_name(suggested ? suggested : "")] {
    choose_destination(*guard, download, name);
    g_object_unref(download);
  });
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
  auto guard = std::make_shared<Guard>(Guard{std::move(options), &view, native, {}, false, false});
  // After wxWidgets' own handlers, which let everything through.
  connect(native, "decide-policy", on_decide_policy, guard);
  connect(native, "load-failed", on_load_failed, guard);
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

}  // namespace drovek::toolkit
