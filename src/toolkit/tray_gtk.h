// The two tray icons of Linux desktops: a StatusNotifierItem where a
// StatusNotifierWatcher runs on the session bus, the XEmbed system-tray icon
// (wxWidgets' own) where none does.
#pragma once

#include <wx/colour.h>

#include <functional>
#include <memory>
#include <optional>

#include "common/result.h"
#include "toolkit/desktop.h"

namespace drovek::toolkit {

// The colour a template image is drawn in, since GTK does not tint it:
// nothing for an image that is not a template.
std::optional<wxColour> tray_ink(const TrayIconOptions& options);

// The XEmbed icon.
Result<std::unique_ptr<TrayIcon>> show_xembed_icon(const TrayIconOptions& options,
                                                   std::function<void(const TrayEvent&)> on_event);

}  // namespace drovek::toolkit
