#include "shell/control_port.h"

#include <variant>

#include "common/log.h"
#include "server/dashboard_address.h"

namespace drovek {

ProbeOutcome probe_control_port(const toolkit::AppHandle& app) {
  return probe_instance(dashboard_address(app.config_dir()).addr);
}

bool is_refused(const ProbeOutcome& port) {
  if (!std::holds_alternative<Foreign>(port)) return false;
  log_app("端口上不是 drovek-server,拒绝打开面板");
  return true;
}

}  // namespace drovek
