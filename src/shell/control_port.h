// What the gate, the supervision report and the window task share: the probe
// of the control port and the refusal of another program's service there.
#pragma once

#include <string_view>

#include "server/dashboard_address.h"
#include "server/probe.h"
#include "toolkit/toolkit.h"

namespace drovek {

struct PortProbe {
  DashboardAddress address;
  ProbeOutcome found;
};

// The probe of the control port, on the calling thread (never the main one).
PortProbe probe_control_port(const toolkit::AppHandle& app);

// What a probe found instead of this user's server, as the readiness wait
// says it.
std::string_view found_instead(const ProbeOutcome& found);

// Whether another program's service holds the port; logs the refusal.
bool is_refused(const ProbeOutcome& port);

// Refuses a request for the panel, with the line of is_refused and a
// notification that says the same.
void refuse_panel(const toolkit::AppHandle& app);

}  // namespace drovek
