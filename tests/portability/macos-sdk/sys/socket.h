// Stand-in: glibc's <sys/socket.h> for POSIX, with macOS's own option that
// keeps a socket from raising SIGPIPE.
#pragma once

#include_next <sys/socket.h>

#define SO_NOSIGPIPE 0x1022
