// Copying the server's output to standard error.
#pragma once

#include "common/unique_fd.h"

namespace drovek {

// Copies the server's output from the pipe to standard error, one
// "[drovek-server] " line per line, until the stream ends or a read fails;
// then closes the pipe. Bytes that are not UTF-8 come out as U+FFFD, and an
// overlong line in pieces. While standard error does not keep up it waits,
// and so holds the server back as a full pipe would.
void forward_output(UniqueFd pipe);

}  // namespace drovek
