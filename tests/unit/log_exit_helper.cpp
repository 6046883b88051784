// A child for the tests of the exit: logs one line, then tells its standard
// output that it has, and exits through the ordinary exit path.
#include <unistd.h>

#include "common/log.h"

int main() {
  drovek::log_app("last words");
  return ::write(STDOUT_FILENO, "x", 1) == 1 ? 0 : 1;
}
