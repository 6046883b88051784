// The body of the supervision thread: bring the server up, or find it up, and
// report to the main thread.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "server/discovery.h"
#include "server/launched_server.h"
#include "server/readiness.h"

namespace drovek {

// What supervision needs of the application.
struct SupervisionHost {
  std::string config_dir;
  // Queues the window task onto the main thread; the toolkit's error text
  // when it cannot be queued.
  std::function<Result<void>()> queue_window_task;
  SidecarSearch sidecar_search = SidecarSearch::from_process();
  ReadyTiming ready_timing{};
  // Where the launched server is kept, for the exit to stop it.
  ServerSlot* slot = nullptr;
  // Told when the launched server ends by itself, on its I/O thread.
  ServerExitHandler on_server_exit;
};

using BringUpOutcome = std::variant<Ready, NotReady, PortTaken, ExitBegun>;

// Runs the steps up to the outcome (ensure the configuration, probe, find,
// launch, forward, store, wait), without reporting it.
BringUpOutcome bring_up_server(const SupervisionHost& host);

// bring_up_server, then the report: its log line, and the window task queued
// unless another service holds the port or the exit has begun.
void supervise_server(const SupervisionHost& host);

}  // namespace drovek
