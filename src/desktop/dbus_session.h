// The user's session bus (Linux only), which carries the tray icon and the
// guard that keeps one shell per session.
#pragma once

#include <gio/gio.h>

#include <chrono>

namespace drovek::toolkit {

// How long the shell waits for the bus while it starts: for the connection,
// and for the calls that decide whether this start is the session's shell.
// A bus that takes longer is as good as none.
inline constexpr std::chrono::milliseconds kStartBusDeadline{1000};

// The connection, made on first use within kStartBusDeadline and kept until
// the process ends; null when the session has no bus, when it did not answer
// in time, and after forsake_session_bus(). Main thread only.
GDBusConnection* session_bus();

// Gives up on the bus for the rest of the run, after it stopped answering
// while the shell started: from then on the shell runs as without one.
void forsake_session_bus();

}  // namespace drovek::toolkit
