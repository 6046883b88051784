#include "common/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

// Each of `links` is a symbolic link (name, target) in a folder that also
// holds an empty folder "elsewhere". `written`: where the bytes end up, or
// nothing when the write fails with `error`.
struct LinkCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> links;
  std::optional<std::string> written;
  int error;
};

TEST(WriteFileWhole, FollowsAChainOfLinksToItsEndAndNeverReplacesALink) {
  const LinkCase cases[] = {
      {"a link to a file not there yet", {{"settings", "elsewhere/settings"}}, "settings", 0},
      {"a chain of links", {{"settings", "one"}, {"one", "elsewhere/two"}}, "two", 0},
      {"a link into a folder that is not there",
       {{"settings", "missing/settings"}},
       std::nullopt,
       ENOENT},
      {"a loop of links", {{"settings", "loop"}, {"loop", "settings"}}, std::nullopt, ELOOP},
  };
  for (const LinkCase& c : cases) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0777), 0);
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(::symlink(target.c_str(), (dir / name).c_str()), 0) << c.what;
    }
    const auto written = write_file_whole(dir / "settings", "new", Existing::Replace);
    ASSERT_EQ(written.ok(), c.written.has_value()) << c.what;
    if (!written.ok()) {
      EXPECT_EQ(written.error().code, c.error) << c.what;
    }
    // Nothing else there: no temporary file left.
    EXPECT_EQ(test::names_in(dir / "elsewhere"),
              c.written ? std::vector<std::string>{*c.written} : std::vector<std::string>{})
        << c.what;
    if (c.written) {
      EXPECT_EQ(test::read_bytes(dir / ("elsewhere/" + *c.written)), "new") << c.what;
    }
    for (const auto& [name, target] : c.links) {
      struct stat st;
      ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0) << c.what;
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": " << name << " is no longer a link";
    }
  }
}

// Names of temporary files that another program could foresee and take
// first: the process id and a count, as the temporary names once were.
TEST(WriteFileWhole, TakesNoTemporaryNameAnotherProgramCouldForesee) {
  TempDir dir;
  const std::string path = dir / "settings";
  for (int n = 0; n < 200; ++n) {
    test::write_bytes(path + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp",
                      "planted");
  }
  for (const Existing existing : {Existing::Replace, Existing::Keep}) {
    ::unlink(path.c_str());
    const auto written = write_file_whole(path, "mine", existing);
    ASSERT_TRUE(written.ok()) << written.error().text();
    EXPECT_EQ(test::read_bytes(path), "mine");
  }
  EXPECT_EQ(test::names_in(dir.path()).size(), 201u);
}

// What a write cut short by a crash leaves, beside look-alikes that are not
// its own or still in use.
TEST(WriteFileWhole, RemovesTheLeftoversOfWritesCutShortAndNothingElse) {
  TempDir dir;
  const std::string stale_a = ".settings.0123456789ab.tmp";
  const std::string stale_b = ".settings.zyxwvutsrqpo.tmp";
  const std::vector<std::string> kept_files = {
      ".settings.0123456789az.tmp",   // a write still at it: not old
      ".settings.0123456789AB.tmp",   // not of the form: upper case
      ".settings.0123456789a.tmp",    // one character short
      ".settings.0123456789abc.tmp",  // one too many
      "settings.0123456789ab.tmp",    // no leading dot
      ".other.0123456789ab.tmp",      // another file's
      ".settings.0123456789ab.temp",
  };
  const auto make_old = [&dir](const std::string& name) {
    const timespec two_minutes_ago[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), two_minutes_ago, AT_SYMLINK_NOFOLLOW), 0)
        << name;
  };
  for (const std::string& name : {stale_a, stale_b}) {
    test::write_bytes(dir / name, "cut sh");
    make_old(name);
  }
  for (const std::string& name : kept_files) {
    test::write_bytes(dir / name, "x");
    if (name != kept_files[0]) make_old(name);
  }
  // Of the form, but no file a write of ours makes.
  ASSERT_EQ(::mkdir((dir / ".settings.aaaaaaaaaaaa.tmp").c_str(), 0777), 0);
  ASSERT_EQ(::symlink("settings", (dir / ".settings.bbbbbbbbbbbb.tmp").c_str()), 0);
  make_old(".settings.aaaaaaaaaaaa.tmp");
  make_old(".settings.bbbbbbbbbbbb.tmp");
  std::vector<std::string> expected = kept_files;
  expected.push_back(".settings.aaaaaaaaaaaa.tmp");
  expected.push_back(".settings.bbbbbbbbbbbb.tmp");
  // Another user's is theirs.
  if (::geteuid() == 0) {
    test::write_bytes(dir / ".settings.cccccccccccc.tmp", "x");
    ASSERT_EQ(::chown((dir / ".settings.cccccccccccc.tmp").c_str(), 65534, 65534), 0);
    make_old(".settings.cccccccccccc.tmp");
    expected.push_back(".settings.cccccccccccc.tmp");
  }

  ASSERT_TRUE(write_file_whole(dir / "settings", "new", Existing::Replace).ok());
  expected.push_back("settings");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::names_in(dir.path()), expected);
  EXPECT_EQ(test::read_bytes(dir / "settings"), "new");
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
