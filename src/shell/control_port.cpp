/*
 * Probes the dashboard's address and turns what was found there into a message or a refusal.
 */
#include "shell/control_port.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/log.h"
#include "server/dashboard_address.h"
#include "server/readiness.h"

namespace drovek {

PortProbe probe_control_port(const toolkit::AppHandle& app) {
  DashboardAddress address = dashboard_address(app.config_dir());
  // Probed before the address is moved into the result, which pairs the finding with the very
  // address it was made on.
  const ProbeOutcome found = probe_instance(address.addr);
  return {std::move(address), found};
}

namespace {

constexpr std::string_view kRefusal = "端口上不是 drovek-server,拒绝打开面板";

}  // namespace

std::string_view found_instead(const ProbeOutcome& found) {
  if (std::holds_alternative<Unreachable>(found)) return kNothingListening;
  return kNotOurInstance;
}

bool is_refused(const ProbeOutcome& port) {
  // An unreachable port does not count as refused, and nothing is logged for it.
  if (!std::holds_alternative<Foreign>(port)) return false;
  log_app(kRefusal);
  return true;
}

void refuse_panel(const toolkit::AppHandle& app) {
  log_app(kRefusal);
  app.show_notification({"无法打开面板", std::string(kRefusal)});
}

}  // namespace drovek
