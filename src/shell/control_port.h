// What the gate, the supervision report and the window task share: the probe
// of the control port and the refusal of another program's service there.
#pragma once

#include "server/probe.h"
#include "toolkit/toolkit.h"

namespace drovek {

// The probe of the control port, on the calling thread (never the main one).
ProbeOutcome probe_control_port(const toolkit::AppHandle& app);

// Whether another program's service holds the port; logs the refusal.
bool is_refused(const ProbeOutcome& port);

}  // namespace drovek
