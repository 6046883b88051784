// What the process needs before anything else runs.
#pragma once

namespace drovek {

// Reopens a closed standard input, output or error on the null device, so
// that no file opened later takes its place, and ignores SIGPIPE, so that a
// write to a closed pipe or socket fails with an error instead of ending the
// process.
void prepare_process();

}  // namespace drovek
