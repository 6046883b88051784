// A child for the discovery tests: prints the executable path that discovery
// starts from, as the application's entry point records it.
#include <cstdio>

#include "platform/platform.h"
#include "server/discovery.h"

int main(int, char** argv) {
  drovek::platform::remember_launch(argv[0]);
  const auto exe_path = drovek::SidecarSearch::from_process().exe_path;
  std::fputs(exe_path ? exe_path->c_str() : "(none)", stdout);
  return 0;
}
