#include "server/discovery.h"

#include <cstdlib>
#include <initializer_list>

#include "build_config.h"
#include "common/fs.h"
#include "common/text.h"
#include "platform/platform.h"

namespace drovek {
namespace {

// The executable file suffix is empty on every system the shell runs on.
constexpr std::string_view kSidecarName = "drovek-server-sidecar";
constexpr std::string_view kServerName = "drovek-server";

// Joins the components one by one, without normalising (".." stays).
std::string join_all(std::string_view dir, std::initializer_list<std::string_view> components) {
  std::string path(dir);
  for (std::string_view component : components) path = join_path(path, component);
  return path;
}

}  // namespace

SidecarSearch SidecarSearch::from_process() {
  SidecarSearch search;
  // A value that is not valid UTF-8 counts as unset.
  if (const char* bin = std::getenv("DROVEK_SERVER_BIN"); bin != nullptr && is_valid_utf8(bin)) {
    search.env_bin = bin;
  }
  search.exe_path = platform::current_exe_path();
  search.source_dir = build::kSourceDir;
  return search;
}

std::vector<std::string> sidecar_candidates(const SidecarSearch& search) {
  std::vector<std::string> candidates;
  if (search.env_bin) candidates.push_back(*search.env_bin);
  // Every path but the root has a parent; for a bare file name it is empty,
  // and the candidates are then relative to the working directory.
  if (search.exe_path && !search.exe_path->empty() && *search.exe_path != "/") {
    const std::string exe_dir = parent_path(*search.exe_path);
    const std::string triple = build::kTargetTriple;
    const std::string sidecar_with_triple = std::string(kSidecarName) + "-" + triple;
    const std::string server_with_triple = std::string(kServerName) + "-" + triple;
    candidates.push_back(join_all(exe_dir, {kSidecarName}));
    candidates.push_back(join_all(exe_dir, {sidecar_with_triple}));
    candidates.push_back(join_all(exe_dir, {kServerName}));
    candidates.push_back(join_all(exe_dir, {server_with_triple}));
    candidates.push_back(join_all(exe_dir, {"../Resources", kSidecarName}));
    candidates.push_back(join_all(exe_dir, {"../Resources", kServerName}));
  }
  // The build directories of a development checkout.
  for (std::string_view profile : {"debug", "release"}) {
    for (std::string_view target : {"target", "../../target"}) {
      candidates.push_back(join_all(search.source_dir, {target, profile, kServerName}));
    }
  }
  return candidates;
}

Result<std::string> find_sidecar(const SidecarSearch& search) {
  for (std::string& candidate : sidecar_candidates(search)) {
    // Execute permission is not looked at: a file that cannot be run fails
    // at the launch, with the system's reason.
    if (is_regular_file(candidate)) return std::move(candidate);
  }
  return Result<std::string>::failure(
      "找不到 drovek-server 可执行文件;用 DROVEK_SERVER_BIN=/path/to/drovek-server 指定,"
      "或先跑 scripts/prepare-sidecar.sh");
}

}  // namespace drovek
