// What the parts of GTK's web view share (Linux only): the guard of one
// view, which its handlers hold, and the parts' entry points. The set-up is
// in web_view_gtk.cpp, where a page may go in web_navigation_gtk.cpp, the
// downloads in web_downloads_gtk.cpp, and printing in web_print_gtk.cpp.
#pragma once

#include <glib-object.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <wx/weakref.h>
#include <wx/webview.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "toolkit/web/web_policy.h"
#include "toolkit/web_view.h"

namespace drovek::toolkit {

// What the handlers of one view share; it lives as long as the longest of
// the view and its downloads.
struct Guard {
  WebViewGuard options;
  wxWeakRef<wxWebView> view;
  WebKitWebView* native = nullptr;  // valid while `view` is
  HandOffBudget budget{};
  bool burst_timer = false;          // whether a timer will report the refusals
  bool new_window_for_form = false;  // what the new window asked for last
  // The latest navigations of the page or a frame to other origins, which
  // the extension is to stop before their request, and whether the user
  // made each: what it stops that is not among them is a resource.
  std::deque<std::pair<std::string, bool>> foreign_documents{};
  // Whether the user made the navigation of the page that loads next.
  bool user_navigation = false;
  // When the page was last loaded again after its web process died, and
  // whether it is gone now, waiting for the user to open the panel.
  std::optional<std::chrono::steady_clock::time_point> reloaded_at{};
  bool page_lost = false;
  // The application's own page, while the view shows it instead of home.
  std::optional<std::string> own_page{};
  bool closing = false;            // the view is going, and its web process with it
  bool extension_started = false;  // in the view's web process
  // The user's last click or key press in the window, until a print uses it.
  std::optional<std::chrono::steady_clock::time_point> print_gesture{};
};
using SharedGuard = std::shared_ptr<Guard>;

// Where a view's guard is found from the view, for the calls that have only
// the view.
inline constexpr const char* kGuardData = "drovek-guard";

inline void delete_guard(gpointer data, GClosure*) {
  delete static_cast<SharedGuard*>(data);
}

// Connects `handler` to `signal` of `instance`; the handler holds `guard`
// for as long as it is connected.
template <typename Handler>
gulong connect(gpointer instance, const char* signal, Handler handler, const SharedGuard& guard) {
  return g_signal_connect_data(instance, signal, G_CALLBACK(handler), new SharedGuard(guard),
                               delete_guard, GConnectFlags{});
}

inline std::string request_uri(WebKitURIRequest* request) {
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// Keeps the view to its origin: every navigation, answer and new window is
// decided, and what goes to another origin is handed to the browser within
// the page's budget, or refused.
void guard_navigation(wxWebView& view, const SharedGuard& guard);

// Decides a page's answer where it makes a download: a file the dashboard
// built is saved as any download, and an answer that would crash WebKit is
// refused with a line. Whether it decided.
bool decide_download(const Guard& guard, WebKitResponsePolicyDecision* response);

// Has each download of the view ask where it is saved.
void guard_downloads(const SharedGuard& guard);

// At exit: the open save dialog is cancelled, and with it every download
// still waiting for one, and each that starts from now on.
void stop_asking_where_to_save();

// Lets the page print only what the user has just asked for, one dialog at
// a time (web_print_gtk.cpp).
void guard_printing(const SharedGuard& guard);

// At exit: the open print dialog is cancelled, and no page prints any more.
void stop_printing();

// Answers "no" to the questions a dialog asks in dialogs of its own (whether
// to replace a file), which run loops of their own while it waits.
void cancel_questions_of(GtkWidget* dialog);

}  // namespace drovek::toolkit
