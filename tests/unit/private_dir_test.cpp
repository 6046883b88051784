/*
 * Checks that keep_dir_private leaves a directory with mode 0700, making it and its missing
 * ancestors where needed, and returns an error where no directory can be. Each test works in a
 * temporary directory of its own and reads modes back through mode_of, which follows symbolic
 * links.
 */
#include "common/private_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fs_fixture.h"

namespace drovek {
namespace {

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask keeps the set-id and sticky bits too, so a set-group-ID bit left behind would show:
  // 02700 does not equal 0700.
  return st.st_mode & 07777;
}

TEST(PrivateDir, MakesTheDirectoryAndItsMissingAncestorsForTheUserAlone) {
  const test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string data = dir / "share/drovek-server-app";
  ASSERT_TRUE(keep_dir_private(data).ok());
  EXPECT_EQ(mode_of(dir / "share"), 0700u);
  EXPECT_EQ(mode_of(data), 0700u);
  // An ancestor that was there stays as it was.
  EXPECT_EQ(mode_of(dir.path()), 0755u);
}

TEST(PrivateDir, ClosesADirectoryOpenToOthersAndKeepsTheUsersOwnBits) {
  const test::TempDir dir;
  const std::pair<mode_t, mode_t> cases[] = {
      {0755, 0700}, {0777, 0700}, {0750, 0700}, {0701, 0700}, {0700, 0700}, {0711 | S_ISGID, 0700},
  };
  for (const auto& [before, after] : cases) {
    const std::string path = dir / ("d" + std::to_string(before));
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    // The umask does not apply to chmod as it does to mkdir, where 0777 under umask 022 would give
    // 0755, so the directory starts with exactly the listed mode.
    ASSERT_EQ(::chmod(path.c_str(), before), 0);
    ASSERT_TRUE(keep_dir_private(path).ok()) << std::oct << before;
    EXPECT_EQ(mode_of(path), after) << std::oct << before;
  }
  // Through a symbolic link, the directory it names.
  const std::string target = dir / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(target.c_str(), (dir / "link").c_str()), 0);
  ASSERT_TRUE(keep_dir_private(dir / "link").ok());
  EXPECT_EQ(mode_of(target), 0700u);
}

TEST(PrivateDir, FailsWhereNoDirectoryCanBe) {
  const test::TempDir dir;
  const std::string file = dir / "file";
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const auto not_a_dir = keep_dir_private(file);
  ASSERT_FALSE(not_a_dir.ok());
  EXPECT_EQ(not_a_dir.error().code, ENOTDIR);
  // The refused file must not have lost its mode before the failure was noticed.
  EXPECT_EQ(mode_of(file), 0644u);
  const auto below_a_file = keep_dir_private(file + "/data");
  ASSERT_FALSE(below_a_file.ok());
  EXPECT_EQ(below_a_file.error().code, ENOTDIR);
  EXPECT_FALSE(keep_dir_private("").ok());
}

}  // namespace
}  // namespace drovek
