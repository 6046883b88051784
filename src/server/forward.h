// Copying the server's output to standard error.
#pragma once

#include "common/unique_fd.h"

namespace drovek {

// Copies the server's output from the pipe to standard error, one
// "[drovek-server] " line per line, until the stream ends or a line is not
// valid UTF-8; then closes the pipe.
void forward_output(UniqueFd pipe);

}  // namespace drovek
