/*
 * Tests the server's configuration file from its creation to its reading. The first tests check
 * the template and the TOML quoting of paths put into it, partly by parsing the result with
 * toml++. The fixture EnsureServerConfig then covers the first start, files that already exist,
 * and places where the file cannot be made: a full disk, a file system without hard links, a fifo.
 * The last tests read control_addr back. DROVEK_SERVER_CONFIG changes which file is meant, so
 * tests set or clear it in a scope.
 */
#include "server/config_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/result.h"
#include "fs_fixture.h"
#include "hostile_files.h"
#include "lines.h"

namespace drovek {
namespace {

using test::lines_of;
using test::ScopedEnv;
using test::TempDir;

bool is_directory(const std::string& path) {
  // stat follows links, so a link to a directory counts; a missing path gives false.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(ConfigTemplate, RendersThe27Lines) {
  const std::vector<std::string> expected = {
      "# drovek-server 配置(由 drovek server 桌面外壳生成)",
      "#",
      "# 文件位置:/home/u/.config/dev.drovek.server-app/server.toml",
      "# 改完后退出并重新打开 app 生效\u3002",
      "#",
      "# 数据目录:数据库\u3001ACME 证书缓存等都放这里(和 app 的设置同一个目录)\u3002",
      "dataroot = \"/home/u/.config/dev.drovek.server-app\"",
      "",
      "# 控制面 + dashboard 共用的监听地址\u3002app 的窗口连 127.0.0.1:<端口>\u3002",
      "control_addr = \"0.0.0.0:9009\"",
      "",
      "# 边缘入口:公网 HTTP / TCP 从这里进来\u3002",
      "ingress_addr = \"0.0.0.0:8080\"",
      "",
      "# 数据面:agent 主动连这里\u3002",
      "data_addr = \"0.0.0.0:9008\"",
      "",
      "# 拼隧道 URL 用的公网后缀,例如 tunnel.example.com\u3002",
      "public_host = \"\"",
      "",
      "# TCP 隧道端口范围\u3002",
      "tcp_port_range = \"18000-18100\"",
      "",
      "# 内嵌 iroh 中继(默认不跑):",
      "# [relay]",
      "# serve = \"0.0.0.0:8081\"",
      "# url = \"https://relay.example.com\"",
  };
  const std::string text = render_config_template(
      "/home/u/.config/dev.drovek.server-app/server.toml", "/home/u/.config/dev.drovek.server-app");
  EXPECT_EQ(lines_of(text), expected);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(lines_of(CONFIG_TEMPLATE)[2], "# 文件位置:{config_path}");
  // The template has no quotes around this placeholder: they come with the inserted value, which
  // is escaped as a TOML string.
  EXPECT_EQ(lines_of(CONFIG_TEMPLATE)[6], "dataroot = {dataroot}");
}

struct QuoteCase {
  std::string_view text;
  std::string_view quoted;
};

TEST(TomlQuoted, WritesEscapesATomlReaderUnderstands) {
  using namespace std::string_view_literals;
  // The text with a NUL needs the sv suffix: a string_view made from a plain literal would end at
  // the NUL and hold only "a".
  const QuoteCase cases[] = {
      {"/plain/dir", R"("/plain/dir")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {"a\0b"sv, R"("a\u0000b")"},
      {"\x01\x1F\x7F", R"("\u0001\u001F\u007F")"},
      // U+0085 and U+009F are C1 controls; U+00A0 and U+0100 are not.
      {"\xC2\x85\xC2\x9F\xC2\xA0\xC4\x80", R"("\u0085\u009F)"
                                           "\xC2\xA0\xC4\x80\""},
      {"目录 é", "\"目录 é\""},
  };
  for (const auto& c : cases) {
    const std::string quoted = toml_quoted(c.text);
    EXPECT_EQ(quoted, c.quoted) << c.text;
    // The exact text alone would not show that the escapes mean the right thing, so a real parser
    // has to give back the original bytes.
    const auto read_back = toml::parse("x = " + quoted)["x"].value<std::string>();
    EXPECT_EQ(read_back, c.text) << quoted;
  }
}

TEST(ConfigTemplate, KeepsOddPathsReadableAndOnTheirLines) {
  using namespace std::string_literals;
  // A tab, a C1 control (U+0085) and DEL among the odd bytes.
  const std::string dir = "/tmp/a\"b\\c\nd\re\0f\x01g\xFFh\ti\xC2\x85j\x7F"s;
  const std::string text = render_config_template(dir + "/server.toml", dir);
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 27u);
  // A comment may hold a tab and a C1 control as they are.
  EXPECT_EQ(lines[2],
            "# 文件位置:/tmp/a\"b\\c\\nd\\re\\u0000f\\u0001g\xEF\xBF\xBDh\ti\xC2\x85j\\u007F/"
            "server.toml");
  // The value escapes more than the comment does: the quote, the backslash, the tab and U+0085
  // stand as they are in the comment but are written as escapes here.
  EXPECT_EQ(lines[6], R"(dataroot = "/tmp/a\"b\\c\nd\re\u0000f\u0001g)"
                      "\xEF\xBF\xBD"
                      R"(h\ti\u0085j\u007F")");
  const toml::table document = toml::parse(text);
  // What comes back is the path except for the byte 0xFF, which was replaced by U+FFFD when the
  // template was made.
  EXPECT_EQ(document["dataroot"].value<std::string>(),
            "/tmp/a\"b\\c\nd\re\0f\x01g\xEF\xBF\xBDh\ti\xC2\x85j\x7F"s);
  EXPECT_EQ(document["control_addr"].value<std::string>(), "0.0.0.0:9009");
  // The six are dataroot, the three addresses, public_host and tcp_port_range. The relay section
  // is commented out and adds no table.
  EXPECT_EQ(document.size(), 6u);
}

TEST(ServerConfigPath, PrefersTheEnvironmentEvenWhenEmpty) {
  {
    ScopedEnv env("DROVEK_SERVER_CONFIG", std::nullopt);
    EXPECT_EQ(server_config_path("/c/dir"), "/c/dir/server.toml");
    // The directory and the name are simply joined; "." is not resolved.
    EXPECT_EQ(server_config_path("."), "./server.toml");
  }
  // The variable counts as soon as it is set. Its value is returned byte for byte, whether empty,
  // relative, with ".." in it or not UTF-8.
  for (const std::string value : {"", "/x/../y.toml", "rel//\xFF.toml"}) {
    ScopedEnv env("DROVEK_SERVER_CONFIG", value);
    EXPECT_EQ(server_config_path("/c/dir"), value);
  }
}

class EnsureServerConfig : public ::testing::Test {
 protected:
  // Expects a failure and returns its message. If the call succeeds after all, the test is marked
  // as failed and gets "", since a fatal ASSERT cannot be used in a function that returns a value.
  std::string message_for(std::string_view config_dir) {
    const auto result = ensure_server_config(config_dir);
    EXPECT_FALSE(result.ok());
    return result.ok() ? "" : result.message();
  }

  TempDir tmp_;
  // Clears a value that may come from the shell running the tests, which would otherwise lead them
  // to another file.
  ScopedEnv no_override_{"DROVEK_SERVER_CONFIG", std::nullopt};
};

TEST_F(EnsureServerConfig, FirstStartCreatesTheDirectoryAndTheTemplate) {
  // Several levels are missing, and the quotes in the last name have to survive both as a
  // directory name and as an escaped dataroot.
  const std::string dir = tmp_ / "home/.config/say \"hi\"";
  const std::string path = dir + "/server.toml";
  const auto result = ensure_server_config(dir);
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(result.value(), path);
  EXPECT_TRUE(is_directory(dir));
  const auto text = test::read_bytes(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, render_config_template(path, dir));
  EXPECT_EQ(toml::parse(*text)["dataroot"].value<std::string>(), dir);

  // From now on the file is the user's.
  test::write_bytes(path, "edited");
  EXPECT_EQ(ensure_server_config(dir).value(), path);
  EXPECT_EQ(test::read_bytes(path), "edited");
}

TEST_F(EnsureServerConfig, LeavesAnyExistingFileAlone) {
  // An empty file, broken TOML and bytes that are not UTF-8 are kept alike: being there is enough,
  // and the contents are not judged at this point.
  for (const std::string contents : {"", "[[[ not toml", "\xFF\xFE"}) {
    test::write_bytes(tmp_ / "server.toml", contents);
    EXPECT_EQ(ensure_server_config(tmp_.path()).value(), tmp_ / "server.toml");
    EXPECT_EQ(test::read_bytes(tmp_ / "server.toml"), contents);
  }
  // A link to a regular file counts as the file.
  const std::string dir = tmp_ / "linked";
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(::symlink((tmp_ / "server.toml").c_str(), (dir + "/server.toml").c_str()), 0);
  EXPECT_EQ(ensure_server_config(dir).value(), dir + "/server.toml");
  // The target still holds what the last round of the loop wrote.
  EXPECT_EQ(test::read_bytes(tmp_ / "server.toml"), "\xFF\xFE");
}

TEST_F(EnsureServerConfig, ReportsWhatCannotBeCreated) {
  // A directory stands where the file should be, so the path is taken but is not a file that could
  // be kept.
  ASSERT_EQ(::mkdir((tmp_ / "server.toml").c_str(), 0777), 0);
  EXPECT_EQ(message_for(tmp_.path()),
            "无法写入 " + tmp_.path() + "/server.toml: Is a directory (os error 21)");

  test::write_bytes(tmp_ / "file", "");
  EXPECT_EQ(message_for(tmp_ / "file/sub"),
            "无法创建 " + tmp_.path() + "/file/sub: Not a directory (os error 20)");
  // The directory's name is not UTF-8; in the message the byte 0xFF is shown as U+FFFD, which is
  // EF BF BD.
  EXPECT_EQ(message_for(tmp_ / "file/\xFF"),
            "无法创建 " + tmp_.path() + "/file/\xEF\xBF\xBD: Not a directory (os error 20)");
}

// A template cut short would stand as the user's file from then on: on a
// full disk there is no file at all, and the next start tries again.
TEST_F(EnsureServerConfig, LeavesNoFileWhenTheDiskIsFull) {
  test::SmallFileSystem disk(tmp_.path());
  // Not each machine lets a test mount a file system, so its absence skips the test instead of
  // failing it.
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  disk.fill();
  EXPECT_EQ(message_for(tmp_.path()),
            "无法写入 " + tmp_.path() + "/server.toml: " + OsError{ENOSPC}.text());
  // The filler is the only name left: neither a shortened server.toml nor a temporary file
  // remains.
  EXPECT_EQ(test::names_in(tmp_.path()), std::vector<std::string>{"filler"});
}

#ifdef __linux__
// What the child that makes sure of the configuration in `config_dir`
// prints, with link() refused as `link_env` says (the shim's variables).
std::string ensure_where_links_are_refused(const std::string& config_dir,
                                           const std::string& link_env) {
  // Under AddressSanitizer its runtime would insist on coming first.
  const std::string command =
      "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" "
      "LD_PRELOAD='" LINK_REFUSED_SHIM "' " +
      link_env + " '" ENSURE_CONFIG_CHILD "' '" + config_dir + "'";
  std::string out;
  // popen passes the line to a shell. The paths stand in single quotes and so must not contain
  // one; link_env is unquoted so that the shell reads it as a variable assignment.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "(not started)";
  char buffer[4096];
  // fread returns the count of bytes and adds no terminator, so exactly n bytes are appended. A
  // count of 0 ends the loop.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // pclose waits for the child and gives its exit status. It has to be 0 even when a failure is
  // expected, as the child then prints the message.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// FAT and exFAT sticks, many SMB and FUSE mounts have no hard links: the
// template is made at the path where nothing is, and written whole there.
TEST_F(EnsureServerConfig, WritesTheTemplateWhereTheFileSystemHasNoHardLinks) {
  // Each of these four errors means that links are not to be had here, not that the place is
  // closed, so each has to lead to the template written without a link.
  const struct {
    const char* what;
    int error;
  } cases[] = {{"FAT", EPERM}, {"SMB", EOPNOTSUPP}, {"FUSE", ENOSYS}, {"a union", EXDEV}};
  for (const auto& c : cases) {
    // Each case gets a directory of its own, so no file from an earlier round can pass for this
    // one's.
    const std::string dir = tmp_ / c.what;
    const std::string path = dir + "/server.toml";
    EXPECT_EQ(
        ensure_where_links_are_refused(dir, "DROVEK_TEST_LINK_ERRNO=" + std::to_string(c.error)),
        path)
        << c.what;
    EXPECT_EQ(test::read_bytes(path), render_config_template(path, dir)) << c.what;
    EXPECT_EQ(test::names_in(dir), std::vector<std::string>{"server.toml"}) << c.what;
  }
}

TEST_F(EnsureServerConfig, WithoutHardLinksStillNeverReplacesAFile) {
  // Another start of the shell writes it first.
  const std::string dir = tmp_ / "first";
  // A file that appears in the meantime is no error: the path is returned as usual, and the
  // contents of the other writer stay.
  EXPECT_EQ(ensure_where_links_are_refused(dir, "DROVEK_TEST_LINK_FIRST=theirs"),
            dir + "/server.toml");
  EXPECT_EQ(test::read_bytes(dir + "/server.toml"), "theirs");
  EXPECT_EQ(test::names_in(dir), std::vector<std::string>{"server.toml"});
  // A refusal that is no lack of hard links is the failure it says.
  const std::string refused = tmp_ / "refused";
  EXPECT_EQ(
      ensure_where_links_are_refused(refused, "DROVEK_TEST_LINK_ERRNO=" + std::to_string(EACCES)),
      "message: 无法写入 " + refused + "/server.toml: " + OsError{EACCES}.text());
  // The directory has been made, but nothing is left in it.
  EXPECT_EQ(test::names_in(refused), std::vector<std::string>{});
}
#endif

TEST_F(EnsureServerConfig, NeverCreatesTheFileNamedByTheEnvironment) {
  const std::string missing = tmp_ / "missing/server.toml";
  {
    ScopedEnv env("DROVEK_SERVER_CONFIG", missing);
    EXPECT_EQ(message_for(tmp_ / "config"),
              "DROVEK_SERVER_CONFIG 指向的配置文件不存在: " + missing);
  }
  {
    ScopedEnv env("DROVEK_SERVER_CONFIG", "");
    // An empty value is not the same as an unset one: it names a file that cannot exist, and the
    // message ends after the colon.
    EXPECT_EQ(message_for(tmp_ / "config"), "DROVEK_SERVER_CONFIG 指向的配置文件不存在: ");
  }
  {
    // Only a file will do; a directory that exists is reported as missing.
    ScopedEnv env("DROVEK_SERVER_CONFIG", tmp_.path());
    EXPECT_EQ(message_for(tmp_ / "config"),
              "DROVEK_SERVER_CONFIG 指向的配置文件不存在: " + tmp_.path());
  }
  {
    ScopedEnv env("DROVEK_SERVER_CONFIG", tmp_ / "\xFF.toml");
    EXPECT_EQ(message_for(tmp_ / "config"),
              "DROVEK_SERVER_CONFIG 指向的配置文件不存在: " + tmp_.path() + "/\xEF\xBF\xBD.toml");
  }
  EXPECT_FALSE(test::read_bytes(tmp_ / "missing/server.toml"));
  // Not even the parent of the named file is made, nor the default directory, which the variable
  // has put out of use.
  EXPECT_FALSE(is_directory(tmp_ / "missing"));
  EXPECT_FALSE(is_directory(tmp_ / "config"));

  // An existing file is returned as named, unresolved.
  test::write_bytes(tmp_ / "mine.toml", "x = 1");
  ScopedEnv env("DROVEK_SERVER_CONFIG", tmp_.path() + "//./mine.toml");
  EXPECT_EQ(ensure_server_config(tmp_ / "config").value(), tmp_.path() + "//./mine.toml");
  EXPECT_EQ(test::read_bytes(tmp_ / "mine.toml"), "x = 1");
}

TEST_F(EnsureServerConfig, NeitherWaitsOnNorReplacesWhatIsNoRegularFile) {
  const std::string path = tmp_ / "server.toml";
  // A call that waits on a fifo would hang the whole run, so it goes through returns_in_time, with
  // release as the means to let it go on.
  const auto ensure = [this](const std::function<void()>& release) {
    return test::returns_in_time<std::string>([this] { return message_for(tmp_.path()); }, release);
  };
  {
    test::Fifo fifo(path);
    // A reader comes and stays, so that a write cannot raise SIGPIPE.
    int reader = -1;
    // With O_NONBLOCK a reader can open the fifo without waiting for a writer. ENXIO is what a
    // writer gets that opens without waiting while no reader is there, so it shows that the call
    // did not block.
    EXPECT_EQ(ensure([&] { reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }),
              "无法写入 " + path + ": " + OsError{ENXIO}.text());
    EXPECT_TRUE(fifo.still_a_fifo());
    // reader stays -1 if release was not run.
    if (reader >= 0) ::close(reader);
  }
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // A write to /dev/null would succeed and lose the template, so a link to it must be refused, not
  // taken for a file written.
  ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0);
  EXPECT_EQ(ensure([] {}), "无法写入 " + path + ": Invalid argument (os error 22)");

  // A path named by the user is only ever looked at.
  test::Fifo fifo(tmp_ / "named.fifo");
  // Opening the fifo to read would wait for a writer, and reading /dev/zero would never reach an
  // end. Both are refused as not being regular files.
  for (const std::string& named : {fifo.path(), std::string("/dev/zero")}) {
    ScopedEnv env("DROVEK_SERVER_CONFIG", named);
    EXPECT_EQ(ensure([&] { fifo.release(); }),
              "DROVEK_SERVER_CONFIG 指向的配置文件不存在: " + named);
  }
  EXPECT_TRUE(fifo.still_a_fifo());
}

// The two levels keep apart what would otherwise look the same: an outer nothing means the text is
// rejected, an inner nothing means it is accepted but sets no control_addr.
struct ConfigCase {
  std::string_view text;
  std::optional<std::optional<std::string_view>> control_addr;  // outer nothing: rejected
};

// A control_addr of the wrong type rejects the file, as broken TOML and a repeated key do. One
// inside [server] is another key, so the file is accepted without the setting.
TEST(ParseConfigFile, TakesOnlyATopLevelString) {
  const ConfigCase cases[] = {
      {"control_addr = \"1.2.3.4:5\"", std::optional<std::string_view>("1.2.3.4:5")},
      {"a = 1\ncontrol_addr = ' x '\n[t]\nb = 2", std::optional<std::string_view>(" x ")},
      {"", std::optional<std::string_view>()},
      {"[server]\ncontrol_addr = \"1.2.3.4:5\"", std::optional<std::string_view>()},
      {"control_addr = 9009", std::nullopt},
      {"control_addr = [\"1.2.3.4:5\"]", std::nullopt},
      {"control_addr = \"1.2.3.4:5", std::nullopt},
      {"control_addr = \"a\"\ncontrol_addr = \"b\"", std::nullopt},
      {"[[[", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto config = parse_config_file(c.text);
    // Once this holds, both optionals are filled or both are empty, so c.control_addr can be
    // dereferenced below.
    ASSERT_EQ(config.has_value(), c.control_addr.has_value()) << c.text;
    if (config) {
      EXPECT_EQ(config->control_addr, *c.control_addr) << c.text;
    }
  }
}

TEST(ReadControlAddr, ReadsNothingFromAFileThatCannotBeReadAsAFile) {
  TempDir dir;
  // The closing # turns what follows on that line into a comment, so that the file can be padded
  // to a size and still be parsed.
  constexpr std::string_view kSetting = "control_addr = \"0.0.0.0:7000\"\n#";
  // The limit itself is allowed: a file of kReadFileLimit bytes is read, one byte more gives
  // nothing, although the setting stands at the very start.
  test::write_sized_file(dir / "over.toml", kSetting, kReadFileLimit + 1);
  test::write_sized_file(dir / "full.toml", kSetting, kReadFileLimit);
  test::Fifo fifo(dir / "fifo.toml");
  // The two fifos wait at different points: without a writer a plain open would block, while with
  // a silent writer the open succeeds and the read would block.
  test::Fifo held(dir / "held.toml", /*writer=*/true);
  const struct {
    std::string path;
    test::Fifo* fifo;
    std::optional<std::string> control_addr;
  } cases[] = {
      {fifo.path(), &fifo, std::nullopt},           {held.path(), &held, std::nullopt},
      {"/dev/zero", nullptr, std::nullopt},         {dir / "over.toml", nullptr, std::nullopt},
      {dir / "full.toml", nullptr, "0.0.0.0:7000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::returns_in_time<std::optional<std::string>>(
                  [&c] { return read_control_addr(c.path); },
                  [&c] {
                    if (c.fifo) c.fifo->release();
                  }),
              c.control_addr)
        << c.path;
  }
}

}  // namespace
}  // namespace drovek
