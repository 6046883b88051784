#include "main/opener.h"

#include "common/spawn.h"
#include "common/thread.h"

namespace drovek {
namespace {

constexpr size_t kReaperStackSize = 64 * 1024;

}  // namespace

int open_with_default_app(const char* command, const std::string& path) {
  // The command gets the shell's own standard streams.
  const SpawnRequest request{
      .program = command, .argument = path, .search_path = true, .in = {}, .out = {}, .err = {}};
  pid_t pid;
  if (int error = spawn_child(request, &pid); error != 0) return error;
  // Without a thread to wait on it the child is reaped here, at the cost of
  // blocking until the command is done, rather than left a zombie.
  if (!spawn_detached([pid] { wait_for_child(pid); }, kReaperStackSize)) {
    wait_for_child(pid);
  }
  return 0;
}

}  // namespace drovek
