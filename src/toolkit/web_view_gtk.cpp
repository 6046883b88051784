// The web view of GTK: WebKitGTK, reached through wxWidgets' native backend.
#include <glib.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/weakref.h>

#include <memory>
#include <string>

#include "common/log.h"
#include "common/spawn.h"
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
};
using SharedGuard = std::shared_ptr<Guard>;

void delete_guard(gpointer data, GClosure*) {
  delete static_cast<SharedGuard*>(data);
}

template <typename Handler>
gulong connect(gpointer instance, const char* signal, Handler handler, const SharedGuard& guard) {
  return g_signal_connect_data(instance, signal, G_CALLBACK(handler), new SharedGuard(guard),
                               delete_guard, GConnectFlags{});
}

// Where the page asked to go, after the decision; true when the view may go.
bool follow(const Guard& guard, const std::string& url) {
  switch (destination_of(url, guard.options.home)) {
    case Destination::Window:
      return true;
    case Destination::Browser:
      guard.options.on_foreign_address(url);
      return false;
    case Destination::Refused:
      log_app(refusal_message(url));
      return false;
  }
  return false;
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

// WebKitGTK does not tell frames apart in its navigation decisions, so the
// scheme is decided there, for every frame, and the origin where a main
// frame's answer arrives (after every redirect). A page of another origin is
// then never shown, and a frame of another origin is left alone.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const Guard& guard = **static_cast<SharedGuard*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      const std::string url = request_uri(webkit_navigation_action_get_request(
          webkit_navigation_policy_decision_get_navigation_action(navigation)));
      if (destination_of(url, guard.options.home) != Destination::Refused) return FALSE;
      log_app(refusal_message(url));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const std::string url = request_uri(webkit_response_policy_decision_get_request(response));
      if (names_a_path(webkit_response_policy_decision_get_response(response))) {
        log_app("拒绝下载 " + shown_address(url) + ": 建议的文件名含有 \"/\"");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      if (follow(guard, url)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// A page of another origin that cannot be reached is the browser's to report;
// the view keeps the page it has instead of showing an error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  const Guard& guard = **static_cast<SharedGuard*>(data);
  // Loads stopped by a decision above were dealt with there.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return FALSE;
  }
  const std::string url = uri != nullptr ? uri : "";
  if (destination_of(url, guard.options.home) != Destination::Browser) return FALSE;
  guard.options.on_foreign_address(url);
  return TRUE;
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
// decisions above then hold to the same rules as a new window.
constexpr const char* kOpenInPlace = R"(window.open = function (url) {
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

}  // namespace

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
  auto guard = std::make_shared<Guard>(Guard{std::move(options), &view, native});
  // After wxWidgets' own handlers, which let everything through.
  connect(native, "decide-policy", on_decide_policy, guard);
  connect(native, "load-failed", on_load_failed, guard);
  open_windows_in_place(native);
  WebKitWebContext* context = webkit_web_view_get_context(native);
  const gulong id = connect(context, "download-started", on_download_started, guard);
  g_object_weak_ref(G_OBJECT(native), disconnect_context, new ContextHandler{context, id});
}

}  // namespace drovek::toolkit
