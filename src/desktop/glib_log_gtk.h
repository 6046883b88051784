// GLib's log on Linux: what GLib, GIO, GTK, WebKit and the accessibility
// bridge report with g_warning and the like.
#pragma once

namespace drovek::toolkit {

// Sends every message of GLib's log through the shell's logger from now on:
// one whole line on standard error for each line of a message, with the
// shell's prefix, and the domain and level as GLib names them; queued without
// waiting, except that a message which ends the process is given a moment to
// come out first. Debug and info messages stay dropped unless
// G_MESSAGES_DEBUG asks for them, as with GLib's own writer. Call it early,
// before the toolkit starts; later calls do nothing.
void route_glib_log();

}  // namespace drovek::toolkit
