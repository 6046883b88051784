// The XEmbed system-tray icon (wxWidgets' own), shown where no
// StatusNotifierWatcher runs on the session bus (Linux only).
#pragma once

#include <functional>
#include <memory>

#include "common/result.h"
#include "manifest/manifest.h"
#include "toolkit/desktop.h"

namespace drovek::toolkit {

// The tray image as panels that tint nothing draw it: a template outlined,
// so that it stands out on light and dark panels alike; any other image as
// it is.
RgbaImage untinted_tray_image(const TrayIconOptions& options);

// A template image is drawn in the foreground colour that the tray asks of
// symbolic icons (_NET_SYSTEM_TRAY_COLORS), and follows it; outlined where
// the tray asks for none.
Result<std::unique_ptr<TrayIcon>> show_xembed_icon(const TrayIconOptions& options,
                                                   std::function<void(const TrayEvent&)> on_event);

}  // namespace drovek::toolkit
