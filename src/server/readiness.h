// The decision on the first probe, and the wait for a launched server.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "server/address.h"

namespace drovek {

struct Ready {
  bool operator==(const Ready&) const = default;
};
struct NotReady {
  std::string message;
  bool operator==(const NotReady&) const = default;
};
struct PortTaken {
  std::string message;
  bool operator==(const PortTaken&) const = default;
};
using LaunchOutcome = std::variant<Ready, NotReady, PortTaken>;

inline constexpr std::chrono::milliseconds READY_TIMEOUT{20'000};
inline constexpr std::chrono::milliseconds READY_POLL_INTERVAL{150};

// How long the readiness wait lasts and how often it probes; tests shorten it.
struct ReadyTiming {
  std::chrono::milliseconds timeout = READY_TIMEOUT;
  std::chrono::milliseconds poll_interval = READY_POLL_INTERVAL;
};

// "20s" for whole seconds, else "{n}ms": how the timeout reads in messages.
std::string duration_text(std::chrono::milliseconds duration);

// Ready when our server already answers, PortTaken when another service does,
// nothing when the port is free and a launch should follow.
std::optional<LaunchOutcome> first_probe_decision(const DashboardAddress& address);

// Probes until the server answers or the timeout has passed.
LaunchOutcome wait_until_ready(const DashboardAddress& address, ReadyTiming timing = {});

}  // namespace drovek
