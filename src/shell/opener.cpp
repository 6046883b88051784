/*
 * Spawns the command without waiting for its exit, so only a failure to start is reported.
 */
#include "shell/opener.h"

#include "platform/spawn.h"

namespace drovek {

Result<void, OsError> open_with_default_app(const char* command, const std::string& path) {
  // The command gets the shell's own standard streams.
  const SpawnRequest request{
      .program = command, .argument = path, .search_path = true, .in = {}, .out = {}, .err = {}};
  const Result<pid_t, OsError> started = spawn_child(request);
  if (!started.ok()) return Result<void, OsError>::failure(started.error());
  // Without this hand-over the child would stay a zombie after it exits.
  reap_in_background(started.value());
  return {};
}

}  // namespace drovek
