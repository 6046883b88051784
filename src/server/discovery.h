// Finding the server executable that ships beside the application.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace drovek {

// What discovery looks at; from_process() reads the real values.
struct SidecarSearch {
  std::optional<std::string> env_bin;   // $DROVEK_SERVER_BIN, if set and valid Unicode
  std::optional<std::string> exe_path;  // path of the running executable, if known
  std::string source_dir;               // the build-time source directory

  static SidecarSearch from_process();
};

// The candidate paths, in the order they are tried.
std::vector<std::string> sidecar_candidates(const SidecarSearch& search);

// The first candidate that is a regular file (links followed), or the message
// that says how to provide one.
Result<std::string> find_sidecar(const SidecarSearch& search = SidecarSearch::from_process());

}  // namespace drovek
