// The part of the window's policy that runs in WebKit's web processes, where
// every request is seen before it is sent: a request for anything not of the
// dashboard's origin (a document of the page or of a frame, an image, a
// script's fetch, a ping) is not sent at all. What was stopped goes to the
// window, which logs it or hands the address to the browser. The decision
// rests on the address alone, never on headers that WebKit adds to some
// requests only.
#include <gio/gio.h>
#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string_view>

#include "toolkit/web/url.h"
#include "toolkit/web/web_policy.h"
#include "toolkit/web_extension_gtk.h"

namespace drovek::toolkit {
namespace {

// The dashboard's address, given by the window when the process starts and
// again when it changes; the process runs for that window only.
std::optional<Url>& home() {
  static std::optional<Url> address;
  return address;
}

// Whether the request is for the page's own document, not a frame's nor a
// resource's. WebKit names the page by the address its main frame loads as
// soon as that load starts, and keeps the name through a redirect until the
// redirected request has been seen here: the page's document is the request
// for that address, or the one redirected from it.
bool is_page_document(WebKitWebPage* page, WebKitURIRequest* request,
                      WebKitURIResponse* redirected) {
  const char* page_uri = webkit_web_page_get_uri(page);
  const char* asked = redirected != nullptr ? webkit_uri_response_get_uri(redirected)
                                            : webkit_uri_request_get_uri(request);
  return page_uri != nullptr && asked != nullptr && std::string_view(page_uri) == asked;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  // Without a home to keep to, the window's own checks are all there is.
  if (uri == nullptr || !home() || may_request(uri, *home())) return FALSE;
  const char* method = webkit_uri_request_get_http_method(request);
  const StoppedLoad stopped{
      .url = uri,
      .method = method != nullptr ? method : "GET",
      .page_document = is_page_document(page, request, redirected),
  };
  webkit_uri_request_set_uri(request, kStoppedLoadAddress);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kStoppedLoadMessage, stopped_load_variant(stopped)), nullptr,
      nullptr, nullptr);
  return FALSE;
}

// The window's server has moved: its new address is the one to keep to.
gboolean on_view_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kHomeMessage) != 0) return FALSE;
  GVariant* address = webkit_user_message_get_parameters(message);
  if (address != nullptr && g_variant_is_of_type(address, G_VARIANT_TYPE_STRING)) {
    home() = Url::parse(g_variant_get_string(address, nullptr));
  }
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_view_message), nullptr);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kExtensionStartedMessage, nullptr), nullptr, nullptr, nullptr);
}

}  // namespace
}  // namespace drovek::toolkit

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant* data) {
  using namespace drovek::toolkit;
  const char* address = data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)
                            ? g_variant_get_string(data, nullptr)
                            : "";
  home() = Url::parse(address);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
