// The user's session bus (Linux only), which carries the tray icon and the
// guard that keeps one shell per session.
#pragma once

#include <gio/gio.h>

namespace drovek::toolkit {

// The connection, made on first use and kept until the process ends; null
// when the session has no bus. Main thread only.
GDBusConnection* session_bus();

}  // namespace drovek::toolkit
