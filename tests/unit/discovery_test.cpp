/*
 * Checks how the server executable is located, in three stages: the inputs read from the process,
 * the ordered list of places built from them, and the first place on disk that holds a regular
 * file. The list tests use made-up paths and compare plain text, while the search tests build a
 * temporary tree and compare the path found or the whole error message. A helper program, started
 * through /bin/sh in several ways, shows that the executable path comes out the same each time.
 * Environment variables and the working directory belong to the whole process, so tests that
 * change them put them back.
 */
#include "server/discovery.h"

#include "common/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "common/text.h"
#include "platform/platform.h"
#include "process_fixtures.h"

namespace drovek {
namespace {

using test::make_dirs;
using test::ScopedEnv;
using test::TempDir;

const std::string kTriple = build::kTargetTriple;
// A file at `path`, its directories created.
void put_file(const std::string& path) {
  // The directories have to come first, since write_bytes creates the file but not its parents.
  // The file gets no execute bit, yet the searches below expect it to be found: being a regular
  // file is enough.
  make_dirs(parent_path(path));
  test::write_bytes(path, "#!/bin/sh\n");
}

// Compared in full, so a change to the wording in find_sidecar has to be made here too.
const std::string kNotFound =
    "找不到 drovek-server 可执行文件;用 DROVEK_SERVER_BIN=/path/to/drovek-server 指定,"
    "或先跑 scripts/prepare-sidecar.sh";

TEST(SidecarCandidates, ListsEveryPlaceInOrderWithoutNormalising) {
  const SidecarSearch search{"/env/drovek", "/Apps/X.app/Contents/MacOS/drovek-server-app",
                             "/src/shell"};
  const std::string e = "/Apps/X.app/Contents/MacOS/";
  EXPECT_EQ(sidecar_candidates(search), (std::vector<std::string>{
                                            "/env/drovek",
                                            e + "drovek-server-sidecar",
                                            e + "drovek-server-sidecar-" + kTriple,
                                            e + "drovek-server",
                                            e + "drovek-server-" + kTriple,
                                            e + "../Resources/drovek-server-sidecar",
                                            e + "../Resources/drovek-server",
                                            "/src/shell/target/debug/drovek-server",
                                            "/src/shell/../../target/debug/drovek-server",
                                            "/src/shell/target/release/drovek-server",
                                            "/src/shell/../../target/release/drovek-server",
                                        }));
}

// Without a usable directory for the executable, the six places beside it drop out and only the
// four under the source directory remain.
TEST(SidecarCandidates, PlacesBesideTheExecutableNeedItsDirectory) {
  const std::vector<std::string> development = {
      "/s/target/debug/drovek-server", "/s/../../target/debug/drovek-server",
      "/s/target/release/drovek-server", "/s/../../target/release/drovek-server"};
  EXPECT_EQ(sidecar_candidates({std::nullopt, std::nullopt, "/s"}), development);
  // parent_path gives "" for "/" as well as for a bare name, but the results differ: "/" yields no
  // places beside it, a bare name yields relative ones.
  EXPECT_EQ(sidecar_candidates({std::nullopt, "/", "/s"}), development);
  // A bare file name has the empty directory: the places are relative.
  const auto bare = sidecar_candidates({std::nullopt, "drovek-server-app", "/s"});
  // Six places beside the executable plus four development ones; index 5 is the last of the six. A
  // wrong size has to end the test before the indexing.
  ASSERT_EQ(bare.size(), 10u);
  EXPECT_EQ(bare[0], "drovek-server-sidecar");
  EXPECT_EQ(bare[5], "../Resources/drovek-server");
  // The directory here is "/", and joining must not double the slash: "/drovek-server-sidecar",
  // not "//drovek-server-sidecar".
  const auto at_root = sidecar_candidates({std::nullopt, "/drovek-server-app", "/s"});
  ASSERT_EQ(at_root.size(), 10u);
  EXPECT_EQ(at_root[0], "/drovek-server-sidecar");
  EXPECT_EQ(at_root[5], "/../Resources/drovek-server");
}

TEST(SidecarSearch, FromProcessTakesOnlyAValidUnicodeOverride) {
  {
    ScopedEnv env("DROVEK_SERVER_BIN", "/opt/\xE4\xB8\xAD/drovek-server");
    const SidecarSearch search = SidecarSearch::from_process();
    EXPECT_EQ(search.env_bin, "/opt/\xE4\xB8\xAD/drovek-server");
    EXPECT_EQ(search.exe_path, platform::current_exe_path());
    EXPECT_EQ(search.source_dir, build::kSourceDir);
  }
  {
    // Set but empty stays distinct from unset here; it is find_sidecar that passes the empty
    // override over.
    ScopedEnv env("DROVEK_SERVER_BIN", "");
    EXPECT_EQ(SidecarSearch::from_process().env_bin, "");
  }
  {
    // The byte 0xFF never occurs in UTF-8, so this override is treated as if it were not set.
    ScopedEnv env("DROVEK_SERVER_BIN", "/opt/\xFF/drovek-server");
    EXPECT_EQ(SidecarSearch::from_process().env_bin, std::nullopt);
  }
  {
    ScopedEnv env("DROVEK_SERVER_BIN", std::nullopt);
    EXPECT_EQ(SidecarSearch::from_process().env_bin, std::nullopt);
  }
}

// What a program started by `command` (run by /bin/sh) reports on standard
// output.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "(not started)";
  char buffer[4096];
  // Appends by the count read, as the buffer is not null-terminated; a count of 0 ends the loop.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The path with its symbolic links resolved.
std::string resolved(const std::string& path) {
  // Given a null buffer, realpath allocates the result, which is freed below; on failure it
  // returns null, the path is kept as it was, and free(nullptr) does nothing.
  char* real = ::realpath(path.c_str(), nullptr);
  std::string text = real != nullptr ? real : path;
  std::free(real);
  return text;
}

// However it is started (through a link in another directory, by a relative
// path, found in $PATH), the program's files are beside its own file.
TEST(SidecarSearch, ExecutablePathIsTheProgramsOwnFileWithLinksResolved) {
  TempDir dir;
  const std::string bin = dir.path() + "/bin";
  make_dirs(bin);
  ASSERT_EQ(::symlink(EXE_PATH_REPORT, (bin + "/launcher").c_str()), 0);
  // A relative link target is resolved from the link's own directory, so this one leads to
  // bin/launcher and from there to the program: two links to follow.
  ASSERT_EQ(::symlink("launcher", (bin + "/link to a link").c_str()), 0);
  const std::string in_dir = "cd '" + dir.path() + "' && ";
  const std::string own_file = resolved(EXE_PATH_REPORT);
  // The PATH cases cover a first entry that misses and a relative entry, "bin", which only makes
  // sense from the directory that the cd enters.
  for (const std::string& command : {
           "exec '" + bin + "/launcher'",
           "exec '" + bin + "/link to a link'",
           in_dir + "exec ./bin/launcher",
           in_dir + "PATH=/nonexistent:'" + bin + "' exec launcher",
           in_dir + "PATH=bin exec launcher",
           "exec '" + std::string(EXE_PATH_REPORT) + "'",
       }) {
    EXPECT_EQ(output_of(command), own_file) << command;
  }
}

// The tree of every case: the shell's executable T/App/MacOS/drovek-server-app
// (not itself needed on disk), its resources T/App/Resources, and the source
// directory T/src/a/b, so that S/../../target is T/src/target.
struct TreeCase {
  const char* what;
  // Relative to T: "path" is a file, "path/" a directory, "path -> target" a
  // symbolic link.
  std::vector<std::string> entries;
  std::optional<std::string> env;    // "T/" at its start stands for the tree
  std::optional<std::string> found;  // relative to T; nothing: the message
};

void make_tree(const TempDir& tree, const std::vector<std::string>& entries) {
  // Both directories are needed even when no entry lies in them: "App/MacOS/../Resources" and
  // "src/a/b/../../target" can be resolved only if the part before ".." exists.
  make_dirs(tree / "App/MacOS");
  make_dirs(tree / "src/a/b");
  for (const std::string& entry : entries) {
    // The target is stored as written and counts from the link's directory: in App/MacOS,
    // "../../bin/real" means T/bin/real.
    if (const size_t arrow = entry.find(" -> "); arrow != std::string::npos) {
      const std::string link = tree / entry.substr(0, arrow);
      ASSERT_EQ(::symlink(entry.substr(arrow + 4).c_str(), link.c_str()), 0) << entry;
    } else if (entry.ends_with('/')) {
      make_dirs(tree / entry);
    } else {
      put_file(tree / entry);
    }
  }
}

// N1 to N4 are the four names in the order tried beside the executable: "-sidecar", "-sidecar"
// with the triple, the plain name, and the plain name with the triple. Resources are searched for
// N1 and N3 only.
TEST(FindSidecar, TakesTheFirstRegularFileInOrder) {
  const std::string mac = "App/MacOS/drovek-server";
  const std::string res = "App/Resources/drovek-server";
  const std::string triple = "-" + kTriple;
  const TreeCase cases[] = {
      {"the override wins over the bundle",
       {"bin/custom", mac + "-sidecar"},
       "T/bin/custom",
       "bin/custom"},
      {"a missing override is passed over", {mac + "-sidecar"}, "T/bin/missing", mac + "-sidecar"},
      {"an override naming a directory is passed over", {"bin/dir/", mac}, "T/bin/dir", mac},
      {"an empty override is passed over",
       {mac + "-sidecar" + triple},
       "",
       mac + "-sidecar" + triple},
      {"N3 when neither N1 nor N2 is there", {mac + triple, mac}, std::nullopt, mac},
      {"a directory named like a candidate is passed over",
       {mac + "-sidecar/", mac + triple},
       std::nullopt,
       mac + triple},
      {"the resources hold N3",
       {res + "-sidecar" + triple, res},
       std::nullopt,
       "App/MacOS/../Resources/drovek-server"},
      {"the resources are not searched for N2 and N4",
       {res + "-sidecar" + triple, res + triple},
       std::nullopt,
       std::nullopt},
      {"a link to a file counts, a dangling link does not",
       {"bin/real", mac + "-sidecar -> ../../bin/missing", mac + " -> ../../bin/real"},
       std::nullopt,
       mac},
      {"a release build of a development checkout, \"..\" kept",
       {"src/target/release/drovek-server"},
       std::nullopt,
       "src/a/b/../../target/release/drovek-server"},
      {"nothing anywhere", {"src/a/b/target/debug/"}, "T/bin/none", std::nullopt},
  };
  for (const TreeCase& c : cases) {
    TempDir tree;
    make_tree(tree, c.entries);
    std::optional<std::string> env = c.env;
    // "T/bin/custom" becomes the tree's path plus "/bin/custom"; an empty override has no such
    // start and goes through unchanged.
    if (env && env->starts_with("T/")) env = tree / env->substr(2);

    const Result<std::string> found =
        find_sidecar({env, tree / "App/MacOS/drovek-server-app", tree / "src/a/b"});
    const std::string got = found.ok() ? found.value() : found.message();
    if (c.found) {
      // Compared as text, so a path that names the same file but has its ".." folded away would
      // fail.
      EXPECT_TRUE(found.ok() && found.value() == tree / *c.found) << c.what << ": " << got;
    } else {
      EXPECT_TRUE(!found.ok() && found.message() == kNotFound) << c.what << ": " << got;
    }
  }
}

TEST(FindSidecar, RelativeOverrideIsTakenFromTheWorkingDirectory) {
  TempDir tree;
  put_file(tree / "bin/drovek-server");
  put_file(tree / "App/MacOS/drovek-server-sidecar");
  const SidecarSearch search{"bin/drovek-server", tree / "App/MacOS/drovek-server-app",
                             tree / "src"};
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);

  ASSERT_EQ(::chdir(tree.path().c_str()), 0);
  const Result<std::string> in_tree = find_sidecar(search);
  // From T/App the override would mean T/App/bin/drovek-server, which does not exist, so the same
  // search falls through to the sidecar beside the executable.
  ASSERT_EQ(::chdir((tree / "App").c_str()), 0);
  const Result<std::string> elsewhere = find_sidecar(search);
  // The old directory is restored before the results are checked, because a failing ASSERT returns
  // at once and would leave later tests in a removed directory.
  ASSERT_EQ(::chdir(old_cwd), 0);

  ASSERT_TRUE(in_tree.ok());
  // The path comes back relative, as given, so it holds only while the working directory stays the
  // same.
  EXPECT_EQ(in_tree.value(), "bin/drovek-server");
  ASSERT_TRUE(elsewhere.ok());
  EXPECT_EQ(elsewhere.value(), tree / "App/MacOS/drovek-server-sidecar");
}

}  // namespace
}  // namespace drovek
