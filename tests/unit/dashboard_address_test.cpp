/*
 * Tests how the address for the app's window is worked out from the server's control_addr. The
 * first tests pass the setting in directly and compare the URL, or the address the server listens
 * on. The fixture then writes a server.toml and goes the whole way from the file or
 * DROVEK_SERVER_CONFIG to the URL. Where the setting is missing or unusable, the result is the
 * default, port 9009 on loopback.
 */
#include "server/dashboard_address.h"

#include <gtest/gtest.h>

#include "fs_fixture.h"

namespace drovek {
namespace {

using test::ScopedEnv;
using test::TempDir;

struct DashboardCase {
  std::optional<std::string_view> control_addr;
  std::string_view url;
};

TEST(DashboardAddressFrom, SubstitutesLoopbackAndFallsBackToTheDefault) {
  const DashboardCase cases[] = {
      {std::nullopt, "http://127.0.0.1:9009"},
      {"0.0.0.0:7000", "http://127.0.0.1:7000"},
      {"192.168.1.5:9009", "http://192.168.1.5:9009"},
      {" \t127.0.0.1:9100\n", "http://127.0.0.1:9100"},
      {"\xE3\x80\x80"
       "127.0.0.1:9100\xC2\xA0",
       "http://127.0.0.1:9100"},
      {"[::]:9009", "http://[::1]:9009"},
      {"[0::0]:1", "http://[::1]:1"},
      {"[::1]:9009", "http://[::1]:9009"},
      {"[fe80::1%2]:80", "http://[fe80::1]:80"},
      {"[::ffff:0.0.0.0]:80", "http://[::ffff:0.0.0.0]:80"},
      {"localhost:9009", "http://127.0.0.1:9009"},
      {"", "http://127.0.0.1:9009"},
      {"0.0.0.0:9009 junk", "http://127.0.0.1:9009"},
  };
  for (const auto& c : cases) {
    const auto dashboard = dashboard_address_from(c.control_addr);
    EXPECT_EQ(dashboard.url, c.url) << c.control_addr.value_or("(none)");
    EXPECT_EQ("http://" + dashboard.addr.to_string(), dashboard.url);
    // The scope is dropped even for "[fe80::1%2]:80", in the address as well as in the URL.
    EXPECT_EQ(dashboard.addr.scope_id, 0u);
  }
  EXPECT_EQ(dashboard_address_from(std::nullopt).addr, SocketAddr::v4({127, 0, 0, 1}, 9009));
}

TEST(ControlAddrOrDefault, IsWhereTheServerListens) {
  EXPECT_EQ(control_addr_or_default(std::nullopt), SocketAddr::v4({0, 0, 0, 0}, 9009));
  EXPECT_EQ(control_addr_or_default(" 0.0.0.0:7000 "), SocketAddr::v4({0, 0, 0, 0}, 7000));
  EXPECT_EQ(control_addr_or_default("[fe80::1%2]:80").scope_id, 2u);
  EXPECT_EQ(control_addr_or_default("nonsense"), SocketAddr::v4({0, 0, 0, 0}, 9009));
}

class DashboardAddress : public ::testing::Test {
 protected:
  std::string url_for(std::string_view contents) {
    test::write_bytes(tmp_ / "server.toml", contents);
    return dashboard_address(tmp_.path()).url;
  }

  TempDir tmp_;
  ScopedEnv no_override_{"DROVEK_SERVER_CONFIG", std::nullopt};
};

TEST_F(DashboardAddress, ReadsControlAddrFromServerToml) {
  // This has to run before the first url_for, which creates the file.
  EXPECT_EQ(dashboard_address(tmp_.path()).url, "http://127.0.0.1:9009");
  EXPECT_FALSE(test::read_bytes(tmp_ / "server.toml"));  // not created

  // The file counts as a whole: a good control_addr is lost if "[[[" follows it or a later comment
  // holds a byte that is not UTF-8, so port 7000 gives way to 9009.
  const struct {
    std::string_view contents;
    std::string_view url;
  } cases[] = {
      {"control_addr = \"0.0.0.0:7000\"\n", "http://127.0.0.1:7000"},
      {"control_addr = \"  127.0.0.1:9100\t\"\n", "http://127.0.0.1:9100"},
      {"control_addr = \"[::]:9009\"\n", "http://[::1]:9009"},
      {"data_addr = \"0.0.0.0:9008\"\ncontrol_addr = \"192.168.1.5:9009\"\n"
       "ingress_addr = \"0.0.0.0:8080\"\npublic_host = \"x\"\n",
       "http://192.168.1.5:9009"},
      {"control_addr = \"localhost:9009\"\n", "http://127.0.0.1:9009"},
      {"control_addr = 9009\n", "http://127.0.0.1:9009"},
      {"[server]\ncontrol_addr = \"0.0.0.0:7000\"\n", "http://127.0.0.1:9009"},
      {"control_addr = \"0.0.0.0:7000\"\n[[[\n", "http://127.0.0.1:9009"},
      // Valid TOML, but not UTF-8 as a whole.
      {"control_addr = \"0.0.0.0:7000\"\n# \xFF\n", "http://127.0.0.1:9009"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_for(c.contents), c.url) << c.contents;
}

TEST_F(DashboardAddress, FollowsTheEnvironmentAndNeverCreatesTheFile) {
  test::write_bytes(tmp_ / "server.toml", "control_addr = \"0.0.0.0:7000\"");
  test::write_bytes(tmp_ / "other.toml", "control_addr = \"10.1.2.3:7001\"");
  {
    ScopedEnv env("DROVEK_SERVER_CONFIG", tmp_ / "other.toml");
    EXPECT_EQ(dashboard_address(tmp_.path()).url, "http://10.1.2.3:7001");
  }
  {
    ScopedEnv env("DROVEK_SERVER_CONFIG", tmp_ / "missing.toml");
    // The default comes back, not port 7000 from the server.toml in the directory: a variable that
    // names a missing file does not lead back to that one.
    EXPECT_EQ(dashboard_address(tmp_.path()).url, "http://127.0.0.1:9009");
    EXPECT_FALSE(test::read_bytes(tmp_ / "missing.toml"));
  }
  {
    // A directory cannot be read as a file.
    ScopedEnv env("DROVEK_SERVER_CONFIG", tmp_.path());
    EXPECT_EQ(dashboard_address(tmp_.path()).url, "http://127.0.0.1:9009");
  }
}

}  // namespace
}  // namespace drovek
