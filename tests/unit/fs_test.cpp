#include "common/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "fs_fixture.h"
#include "hostile_files.h"

namespace drovek {
namespace {

using test::Fifo;
using test::returns_in_time;
using test::TempDir;

// What a read may meet at a path; `fifo`, where there is one, can unblock a
// read that waits on it.
struct HostileFile {
  const char* name;
  std::string path;
  int error;  // the errno of the refusal
  std::unique_ptr<Fifo> fifo;
};

TEST(Paths, JoinAndParentLeaveDotsAlone) {
  EXPECT_EQ(join_path("/a/b", "c"), "/a/b/c");
  EXPECT_EQ(join_path("/a/b/", "../c"), "/a/b/../c");
  EXPECT_EQ(join_path("", "c"), "c");
  EXPECT_EQ(parent_path("/a/b/c"), "/a/b");
  EXPECT_EQ(parent_path("/a"), "/");
  EXPECT_EQ(parent_path("/"), "");
  EXPECT_EQ(parent_path("name"), "");
  EXPECT_EQ(parent_path("a//b/"), "a");
}

TEST(ReadUtf8File, RefusesAtOnceWhatIsNoRegularFileOrTooLarge) {
  TempDir dir;
  test::write_sized_file(dir / "over", "x", kReadFileLimit + 1);
  ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0700), 0);
  HostileFile cases[] = {
      {"a FIFO nobody writes to", dir / "fifo", EINVAL, std::make_unique<Fifo>(dir / "fifo")},
      {"a FIFO whose writer says nothing", dir / "held", EINVAL,
       std::make_unique<Fifo>(dir / "held", /*writer=*/true)},
      {"an endless device", "/dev/zero", EINVAL, nullptr},
      {"a directory", dir / "dir", EISDIR, nullptr},
      {"a file one byte over the limit", dir / "over", EFBIG, nullptr},
  };
  for (HostileFile& c : cases) {
    const auto result =
        returns_in_time<Result<std::string, OsError>>([&c] { return read_utf8_file(c.path); },
                                                      [&c] {
                                                        if (c.fifo) c.fifo->release();
                                                      });
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().code, c.error) << c.name;
  }
}

TEST(ReadUtf8File, ReadsAFileUpToTheLimit) {
  TempDir dir;
  test::write_sized_file(dir / "full", "{}", kReadFileLimit);
  const auto result = read_utf8_file(dir / "full");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().size(), kReadFileLimit);
  EXPECT_TRUE(result.value().starts_with("{} "));
}

TEST(WriteFileWhole, ReplacesOrKeepsTheFileAndLeavesNoTemporaryOne) {
  TempDir dir;
  const std::string path = dir / "settings";
  ASSERT_TRUE(write_file_whole(path, "one", Existing::Keep).ok());
  EXPECT_EQ(test::read_bytes(path), "one");

  const auto kept = write_file_whole(path, "two", Existing::Keep);
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().code, EEXIST);
  EXPECT_EQ(test::read_bytes(path), "one");

  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_whole(path, "three", Existing::Replace).ok());
  EXPECT_EQ(test::read_bytes(path), "three");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the permissions of the file it replaced";
  EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"settings"});
}

TEST(WriteFileWhole, ReplacesTheTargetOfALinkAndKeepsTheLink) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0777), 0);
  test::write_bytes(dir / "elsewhere/settings", "old");
  ASSERT_EQ(::symlink("elsewhere/settings", (dir / "settings").c_str()), 0);
  ASSERT_TRUE(write_file_whole(dir / "settings", "new", Existing::Replace).ok());
  struct stat st;
  ASSERT_EQ(::lstat((dir / "settings").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(test::read_bytes(dir / "elsewhere/settings"), "new");
  EXPECT_EQ(test::names_in(dir / "elsewhere"), std::vector<std::string>{"settings"});
}

// A full disk: the write fails, and what was there is as it was.
TEST(WriteFileWhole, LeavesTheOldFileWhenTheDiskIsFull) {
  TempDir dir;
  test::SmallFileSystem disk(dir.path());
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  const std::string path = dir / "settings";
  ASSERT_TRUE(write_file_whole(path, "old", Existing::Replace).ok());
  disk.fill();
  for (const Existing existing : {Existing::Replace, Existing::Keep}) {
    ::unlink((dir / "new").c_str());
    const std::string target = existing == Existing::Replace ? path : dir / "new";
    const auto written = write_file_whole(target, std::string(100, 'x'), existing);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, ENOSPC);
  }
  EXPECT_EQ(test::read_bytes(path), "old");
  EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"filler", "settings"}));
}

TEST(WriteFileWhole, NeverWritesIntoWhatIsNoRegularFile) {
  TempDir dir;
  ASSERT_EQ(::symlink("/dev/null", (dir / "null").c_str()), 0);
  Fifo unread(dir / "unread");
  Fifo read(dir / "read");
  // A reader is there, so opening the write end would not fail by itself.
  const int reader = ::open(read.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const struct {
    const char* name;
    const Fifo* fifo;
    std::string path;
    int error;
    Existing existing;
  } cases[] = {
      {"a FIFO nobody reads", &unread, unread.path(), ENXIO, Existing::Replace},
      {"a FIFO with a reader", &read, read.path(), EINVAL, Existing::Replace},
      {"a link to a device", nullptr, dir / "null", EINVAL, Existing::Replace},
      {"a FIFO nobody reads, kept", &unread, unread.path(), ENXIO, Existing::Keep},
      {"a link to a device, kept", nullptr, dir / "null", EINVAL, Existing::Keep},
      {"a directory", nullptr, dir.path(), EISDIR, Existing::Replace},
  };
  std::vector<int> late_readers;
  for (const auto& c : cases) {
    const auto result = returns_in_time<Result<void, OsError>>(
        [&c] { return write_file_whole(c.path, "data", c.existing); },
        [&c, &late_readers] {
          // The writer is blocked in open: a reader comes, and stays until
          // the end so that the write cannot raise SIGPIPE.
          if (c.fifo) {
            late_readers.push_back(
                ::open(c.fifo->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
          }
        });
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().code, c.error) << c.name;
    if (c.fifo) {
      EXPECT_TRUE(c.fifo->still_a_fifo()) << c.name;
    }
  }
  // The refused open came and went: the reader sees an end, or nothing yet,
  // but no bytes.
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "bytes reached the FIFO's reader";
  ::close(reader);
  for (const int fd : late_readers) ::close(fd);
}

}  // namespace
}  // namespace drovek
