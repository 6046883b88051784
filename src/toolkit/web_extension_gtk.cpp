// The part of the window's policy that runs in WebKit's web processes, where
// every request is seen before it is sent and a frame's document is told
// apart from the page's: a document of another origin than the dashboard's,
// for the page or any frame in it, is not requested at all. What was stopped
// goes to the window, which logs it or hands the address to the browser.
#include <gio/gio.h>
#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>
#include <string_view>

#include "toolkit/web/url.h"
#include "toolkit/web_extension_gtk.h"

namespace drovek::toolkit {
namespace {

// The dashboard's origin, given by the window when the process starts and
// again when it changes; the process runs for that window only.
std::optional<Origin>& home_origin() {
  static std::optional<Origin> origin;
  return origin;
}

std::string header(WebKitURIRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  return value != nullptr ? value : "";
}

// Documents are what a page or a frame navigates to; WebKit marks their
// requests as the fetch standard does, before they are sent.
std::optional<StoppedLoad> stopped_load(WebKitURIRequest* request) {
  if (header(request, "Sec-Fetch-Mode") != "navigate") return std::nullopt;
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri == nullptr) return std::nullopt;
  const std::optional<Origin> origin = origin_of(uri);
  // Other schemes are the window's to decide, before any request. Without
  // a home to keep to, the window's own checks are all there is.
  if (!origin || !home_origin() || origin == home_origin()) return std::nullopt;
  const char* method = webkit_uri_request_get_http_method(request);
  return StoppedLoad{
      .url = uri,
      .method = method != nullptr ? method : "GET",
      .in_frame = header(request, "Sec-Fetch-Dest") != "document",
  };
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                         gpointer) {
  const std::optional<StoppedLoad> stopped = stopped_load(request);
  if (!stopped) return FALSE;
  webkit_uri_request_set_uri(request, kStoppedLoadAddress);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kStoppedLoadMessage, stopped_load_variant(*stopped)), nullptr,
      nullptr, nullptr);
  return FALSE;
}

// The window's server has moved: its new address is the one to keep to.
gboolean on_view_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kHomeMessage) != 0) return FALSE;
  GVariant* home = webkit_user_message_get_parameters(message);
  if (home != nullptr && g_variant_is_of_type(home, G_VARIANT_TYPE_STRING)) {
    home_origin() = origin_of(g_variant_get_string(home, nullptr));
  }
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_view_message), nullptr);
}

}  // namespace
}  // namespace drovek::toolkit

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant* data) {
  using namespace drovek::toolkit;
  const char* home = data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(data, nullptr)
                         : "";
  home_origin() = origin_of(home);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
