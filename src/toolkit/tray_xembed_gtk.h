// The XEmbed system-tray icon (wxWidgets' own), shown where no
// StatusNotifierWatcher runs on the session bus (Linux only).
#pragma once

#include <wx/colour.h>

#include <functional>
#include <memory>
#include <optional>

#include "common/result.h"
#include "toolkit/desktop.h"

namespace drovek::toolkit {

// The colour a template image is drawn in, since GTK does not tint it:
// nothing for an image that is not a template. The StatusNotifierItem draws
// in it too, so that both icons look alike.
std::optional<wxColour> tray_ink(const TrayIconOptions& options);

Result<std::unique_ptr<TrayIcon>> show_xembed_icon(const TrayIconOptions& options,
                                                   std::function<void(const TrayEvent&)> on_event);

}  // namespace drovek::toolkit
