// Where a page of GTK's web view may go: each navigation, answer and new
// window, and the hand-off of other origins to the browser.
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "common/log.h"
#include "toolkit/web/url.h"
#include "toolkit/web/web_policy.h"
#include "toolkit/web_extension_gtk.h"
#include "toolkit/web_view_gtk.h"

namespace drovek::toolkit {
namespace {

// How many navigations to other origins are kept until the extension
// reports them: more than a page starts at once.
constexpr size_t kForeignDocumentsKept = 32;

// The timer of a burst of refused hand-offs: a line once it is over, and
// every few seconds while it goes on.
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

// Hands an address of another origin to the browser, within the budget of
// who asks; what goes beyond it is counted and reported in bursts.
void hand_off(const SharedGuard& guard, const std::string& url, HandOffBudget::Ask ask) {
  if (guard->budget.take(HandOffBudget::Clock::now(), ask)) {
    guard->options.on_foreign_address(address_without_query(url));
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

void remember_foreign_document(Guard& guard, const std::string& url, bool by_user) {
  if (guard.foreign_documents.size() == kForeignDocumentsKept) guard.foreign_documents.pop_front();
  guard.foreign_documents.emplace_back(url, by_user);
}

// Whether `url` is a navigation remembered above, which it then no longer
// is, and if so whether the user made it.
std::optional<bool> forget_foreign_document(Guard& guard, const std::string& url) {
  const auto found = std::find_if(
      guard.foreign_documents.begin(), guard.foreign_documents.end(),
      [&url](const std::pair<std::string, bool>& entry) { return entry.first == url; });
  if (found == guard.foreign_documents.end()) return std::nullopt;
  const bool by_user = found->second;
  guard.foreign_documents.erase(found);
  return by_user;
}

// Who asks to hand over a page's document of another origin: the user when
// WebKit says a gesture of theirs made the navigation, else the page.
HandOffBudget::Ask asker(std::optional<bool> by_user) {
  return by_user.value_or(false) ? HandOffBudget::Ask::UserOrPage : HandOffBudget::Ask::Page;
}

// A navigation of the page or a frame, before anything is requested (a
// redirect's too): other schemes are refused, and forms are sent to the
// dashboard only. Whether the page or a frame goes to another origin
// WebKitGTK does not say here; the web process extension stops every
// request to another origin and tells whether it was the page's.
bool allow_navigation(Guard& guard, WebKitNavigationAction* action) {
  const std::string url = request_uri(webkit_navigation_action_get_request(action));
  const bool by_user = webkit_navigation_action_is_user_gesture(action);
  switch (destination_of(url, guard.options.home)) {
    case Destination::Window:
      guard.user_navigation = guard.user_navigation || by_user;
      return true;
    case Destination::Browser:
      if (!is_form_submission(action)) {
        remember_foreign_document(guard, url, by_user);
        return true;
      }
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
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return true;
  const std::string url = request_uri(webkit_response_policy_decision_get_request(response));
  switch (destination_of(url, guard->options.home)) {
    case Destination::Window:
      return true;
    case Destination::Browser:
      hand_off(guard, url, asker(forget_foreign_document(*guard, url)));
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
      if (decide_download(*guard, response)) return TRUE;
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

// A request to another origin that the extension stopped before it was
// sent: the page's document goes to the browser, unless it holds a form's
// contents; a frame's document is refused with a line; a resource (an image,
// a fetch, a ping) only stays unsent.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  const SharedGuard& guard = *static_cast<SharedGuard*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), kStoppedLoadMessage) != 0) return FALSE;
  const std::optional<StoppedLoad> stopped =
      stopped_load_from(webkit_user_message_get_parameters(message));
  if (!stopped) return TRUE;
  const std::optional<bool> document = forget_foreign_document(*guard, stopped->url);
  if (stopped->page_document) {
    if (stopped->method != "GET") {
      log_app(form_refusal_message(stopped->url));
    } else {
      hand_off(guard, stopped->url, asker(document));
    }
  } else if (document) {
    log_app(frame_refusal_message(stopped->url));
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

// Each click or key press in the window lets the user hand one address to
// the browser, and print once.
gboolean on_user_input(GtkWidget*, GdkEvent* event, gpointer data) {
  Guard& guard = **static_cast<SharedGuard*>(data);
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS) {
    const auto now = HandOffBudget::Clock::now();
    guard.budget.user_gesture(now);
    guard.print_gesture = now;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  Guard& guard = **static_cast<SharedGuard*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    guard.budget.page_loaded(HandOffBudget::Clock::now(),
                             std::exchange(guard.user_navigation, false));
  }
}

// Whether a load failed for want of an answer, not because the load was
// cancelled, stopped by a decision or turned into a download.
bool is_no_answer(const GError* error) {
  if (error == nullptr || error->domain == WEBKIT_POLICY_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR || error->domain == WEBKIT_PLUGIN_ERROR) {
    return false;
  }
  return !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
         !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// A load of another origin fails when it was stopped, by the extension or
// at its answer; the view keeps the page it has instead of showing an error
// page. A page of home's own that got no answer is told, for the window to
// say so its own way.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  const Guard& guard = **static_cast<SharedGuard*>(data);
  const std::string url = uri != nullptr ? uri : "";
  if (url == kStoppedLoadAddress ||
      destination_of(url, guard.options.home) == Destination::Browser) {
    return TRUE;
  }
  if (!same_origin(url, guard.options.home) || !is_no_answer(error) ||
      !guard.options.on_no_answer) {
    return FALSE;
  }
  guard.options.on_no_answer(error->message);
  return TRUE;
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

}  // namespace

void guard_navigation(wxWebView& view, const SharedGuard& guard) {
  WebKitWebView* native = guard->native;
  // After wxWidgets' own handlers, which let everything through.
  connect(native, "decide-policy", on_decide_policy, guard);
  connect(native, "load-failed", on_load_failed, guard);
  connect(native, "load-changed", on_load_changed, guard);
  connect(native, "user-message-received", on_user_message, guard);
  // A new window of another origin goes to the browser when the user asked
  // for it; wxWidgets calls this before the handler of every window, bound
  // earlier, that takes the rest.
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
      hand_off(guard, url, HandOffBudget::Ask::User);
    }
  });
  // Before WebKit's own handlers, which may stop the event.
  connect(native, "button-press-event", on_user_input, guard);
  connect(native, "key-press-event", on_user_input, guard);
  open_windows_in_place(native);
}

}  // namespace drovek::toolkit
