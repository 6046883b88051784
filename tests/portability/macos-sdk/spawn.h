// Stand-in: glibc's <spawn.h> for POSIX, with macOS's own flag that closes
// every descriptor the file actions do not name.
#pragma once

#include_next <spawn.h>

#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
