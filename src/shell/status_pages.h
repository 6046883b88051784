// What the window shows, in place of the dashboard, for each state of the
// server that is not a working dashboard.
#pragma once

#include <string>
#include <string_view>

#include "server/launched_server.h"
#include "toolkit/web/status_page.h"

namespace drovek {

// A launched server that has yet to answer on `url`.
toolkit::StatusPage starting_page(std::string_view url);

// A launched server that ended by itself, before it was ready or after.
toolkit::StatusPage exit_page(const ServerExit& exit, std::string output);

// A start that ended without a server that answers, for the reason the log
// line gives (the readiness wait's timeout, a server that cannot be found
// or launched).
toolkit::StatusPage start_failure_page(std::string_view message, std::string output);

// The dashboard that does not load from `url`, for `reason`: the web
// engine's own words, or what a probe found there.
toolkit::StatusPage no_answer_page(std::string_view url, std::string_view reason,
                                   std::string output);

}  // namespace drovek
