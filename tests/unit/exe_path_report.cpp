// A child for the discovery tests: prints the executable path that discovery
// starts from.
#include <cstdio>

#include "server/discovery.h"

int main() {
  const auto exe_path = drovek::SidecarSearch::from_process().exe_path;
  std::fputs(exe_path ? exe_path->c_str() : "(none)", stdout);
  return 0;
}
