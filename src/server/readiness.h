// The decision on the first probe, and the wait for a launched server.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/dashboard_address.h"
#include "server/launched_server.h"

namespace drovek {

struct Ready {
  bool operator==(const Ready&) const = default;
};
struct NotReady {
  std::string message;
  // How the launched server ended, when it ended before it was ready.
  std::optional<ChildExit> exit = {};
  bool operator==(const NotReady&) const = default;
};
struct PortTaken {
  std::string message;
  bool operator==(const PortTaken&) const = default;
};
// The exit began: nothing more is reported, there is no one left to report
// to.
struct ExitBegun {
  bool operator==(const ExitBegun&) const = default;
};
using ReadyWait = std::variant<Ready, NotReady, ExitBegun>;

// The port is free: discovery and launch come next.
struct LaunchNeeded {
  bool operator==(const LaunchNeeded&) const = default;
};
using FirstProbe = std::variant<Ready, PortTaken, LaunchNeeded>;

inline constexpr std::chrono::milliseconds READY_TIMEOUT{20'000};
inline constexpr std::chrono::milliseconds READY_POLL_INTERVAL{150};

// How long the readiness wait lasts and how often it probes; tests shorten it.
struct ReadyTiming {
  std::chrono::milliseconds timeout = READY_TIMEOUT;
  std::chrono::milliseconds poll_interval = READY_POLL_INTERVAL;
};

// What a probe found on the port instead of this user's server, as messages
// say it.
inline constexpr std::string_view kNothingListening = "端口上没有监听";
inline constexpr std::string_view kNotOurInstance = "端口上回的不是 drovek-server 的 /api/instance";

// "20s" for whole seconds, else "{n}ms": how the timeout reads in messages.
std::string duration_text(std::chrono::milliseconds duration);

// Ready when our server already answers, PortTaken when another service does,
// LaunchNeeded when nothing answers.
FirstProbe first_probe_decision(const DashboardAddress& address);

// Probes until the server answers, the launched `server` (if any) has ended
// or been stopped, or the timeout has passed. A server that answers is
// marked ready.
ReadyWait wait_until_ready(const DashboardAddress& address, ReadyTiming timing = {},
                           LaunchedServer* server = nullptr);

}  // namespace drovek
