#include "main/opener.h"

#include "common/spawn.h"
#include "common/thread.h"

namespace drovek {
namespace {

constexpr size_t kReaperStackSize = 64 * 1024;

}  // namespace

Result<void, OsError> open_with_default_app(const char* command, const std::string& path) {
  // The command gets the shell's own standard streams.
  const SpawnRequest request{
      .program = command, .argument = path, .search_path = true, .in = {}, .out = {}, .err = {}};
  const Result<pid_t, OsError> started = spawn_child(request);
  if (!started.ok()) return Result<void, OsError>::failure(started.error());
  const pid_t pid = started.value();
  // Without a thread to wait on it the child is reaped here, at the cost of
  // blocking until the command is done, rather than left a zombie.
  if (!start_detached_thread([pid] { (void)wait_for_child(pid); }, kReaperStackSize).ok()) {
    (void)wait_for_child(pid);
  }
  return {};
}

}  // namespace drovek
