// The body of the supervision thread: bring the server up, or find it up, and
// report to the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "server/dashboard_address.h"
#include "server/discovery.h"
#include "server/launched_server.h"
#include "server/readiness.h"
#include "server/recent_output.h"

namespace drovek {

using BringUpOutcome = std::variant<Ready, NotReady, PortTaken, ExitBegun>;

// What supervision found, for the main thread: the outcome (never ExitBegun)
// and the dashboard address it is about.
struct SupervisionReport {
  BringUpOutcome outcome;
  DashboardAddress address;
  bool operator==(const SupervisionReport&) const = default;
};

// What supervision needs of the application.
struct SupervisionHost {
  std::string config_dir;
  // Told once the server is launched, before a line of its output is read:
  // the address it is to answer on, and where its last output is kept.
  std::function<void(const std::string& url, std::shared_ptr<const RecentOutput> output)>
      on_launched;
  // Queues the report onto the main thread; the toolkit's error text when it
  // cannot be queued.
  std::function<Result<void>(const SupervisionReport&)> queue_report;
  SidecarSearch sidecar_search = SidecarSearch::from_process();
  ReadyTiming ready_timing{};
  // Where the launched server is kept, for the exit to stop it.
  ServerSlot* slot = nullptr;
  // Told when the launched server ends by itself, on its I/O thread.
  ServerExitHandler on_server_exit;
};

// Runs the steps up to the outcome (ensure the configuration, probe, find,
// launch, forward, store, wait), without reporting it.
SupervisionReport bring_up_server(const SupervisionHost& host);

// bring_up_server, then the report: its log line, and the report queued
// unless the exit has begun.
void supervise_server(const SupervisionHost& host);

}  // namespace drovek
