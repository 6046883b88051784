// What the window's web process extension and the window say to each other
// (Linux only): that the extension has started in a web process, each
// request it stopped, and the window's new home.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

namespace drovek::toolkit {

// Sent once for each page the extension has started for, before its first
// load: a web process that never sends it runs without the extension.
inline constexpr const char* kExtensionStartedMessage = "drovek-extension-started";
inline constexpr const char* kStoppedLoadMessage = "drovek-stopped-load";
// From the window to a page: the dashboard's address to keep to from now on,
// as a string, after the server has moved to another address.
inline constexpr const char* kHomeMessage = "drovek-home";
// What a stopped request is sent to instead: an address of a scheme that
// nothing serves, so that the load fails at once, sending nothing, and the
// page or frame keeps what it shows. (A request cancelled outright would make
// WebKit show an empty page instead.)
inline constexpr const char* kStoppedLoadAddress = "drovek-stopped:";
// Where the extension is: a folder beside the executable, and its file name.
inline constexpr const char* kWebExtensionDir = "web-extensions";
inline constexpr const char* kWebExtensionFile = "drovek-web-policy.so";

struct StoppedLoad {
  std::string url;
  std::string method;
  // The page's own document: a navigation of the window. Else a frame's
  // document, or anything a page or frame asked for (an image, a fetch).
  bool page_document = false;
};

// As the message carries it: "(ssb)". Floating.
inline GVariant* stopped_load_variant(const StoppedLoad& load) {
  return g_variant_new("(ssb)", load.url.c_str(), load.method.c_str(), load.page_document);
}

inline std::optional<StoppedLoad> stopped_load_from(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE("(ssb)")))
    return std::nullopt;
  const char* url = nullptr;
  const char* method = nullptr;
  gboolean page_document = FALSE;
  g_variant_get(value, "(&s&sb)", &url, &method, &page_document);
  return StoppedLoad{url, method, page_document != FALSE};
}

}  // namespace drovek::toolkit
