#include "server/socket_addr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

namespace drovek {
namespace {

struct ParseCase {
  std::string_view text;
  std::string_view canonical;  // to_string of the parsed address
};

TEST(ParseSocketAddr, ReadsNumericFormsAndWritesThemCanonically) {
  const ParseCase cases[] = {
      {"0.0.0.0:9009", "0.0.0.0:9009"},
      {"192.168.1.5:9009", "192.168.1.5:9009"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"10.0.100.1:0", "10.0.100.1:0"},
      {"1.2.3.4:00080", "1.2.3.4:80"},
      {"[::]:9009", "[::]:9009"},
      {"[::1]:80", "[::1]:80"},
      {"[2001:DB8:0:0:0:0:0:1]:80", "[2001:db8::1]:80"},
      {"[2001:0db8:0000:0000:0001:0000:0000:0001]:1", "[2001:db8::1:0:0:1]:1"},
      {"[1:0:0:2:0:0:0:3]:1", "[1:0:0:2::3]:1"},
      {"[2001:db8:0:1:1:1:1:1]:1", "[2001:db8:0:1:1:1:1:1]:1"},
      {"[1:2:3:4:5:6:7::]:1", "[1:2:3:4:5:6:7:0]:1"},
      {"[::2:3:4:5:6:7:8]:1", "[0:2:3:4:5:6:7:8]:1"},
      {"[1::]:1", "[1::]:1"},
      {"[0:0:0:0:0:0:0:0]:1", "[::]:1"},
      {"[abcd:ef01:2345:6789:ABCD:EF01:2345:6789]:1",
       "[abcd:ef01:2345:6789:abcd:ef01:2345:6789]:1"},
      {"[::ffff:192.0.2.1]:80", "[::ffff:192.0.2.1]:80"},
      {"[::FFFF:c000:0201]:80", "[::ffff:192.0.2.1]:80"},
      {"[::192.0.2.1]:80", "[::c000:201]:80"},
      {"[1:2:3:4:5:6:1.2.3.4]:5", "[1:2:3:4:5:6:102:304]:5"},
      {"[64:ff9b::0.0.0.0]:5", "[64:ff9b::]:5"},
      {"[fe80::1%3]:80", "[fe80::1%3]:80"},
      {"[fe80::1%0]:80", "[fe80::1]:80"},
      {"[::1%4294967295]:1", "[::1%4294967295]:1"},
  };
  for (const auto& c : cases) {
    const auto addr = parse_socket_addr(c.text);
    ASSERT_TRUE(addr) << c.text;
    EXPECT_EQ(addr->to_string(), c.canonical) << c.text;
    EXPECT_EQ(parse_socket_addr(c.canonical), addr) << c.canonical;
  }
  EXPECT_EQ(parse_socket_addr("192.168.1.5:9009"), SocketAddr::v4({192, 168, 1, 5}, 9009));
  EXPECT_EQ(parse_socket_addr("[fe80::a:1%7]:443"),
            SocketAddr::v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xa, 0, 1}, 443, 7));
}

TEST(ParseSocketAddr, RejectsEverythingElse) {
  const std::string_view rejected[] = {
      "",
      "localhost:9009",
      "9009",
      "0.0.0.0",
      "0.0.0.0:",
      "0.0.0.0:65536",
      "0.0.0.0:99999999999999999999",
      "0.0.0.0:-1",
      "0.0.0.0:+1",
      "0.0.0.0:1x",
      " 0.0.0.0:9009",
      "0.0.0.0:9009 ",
      "0.0.0.0: 9009",
      "01.2.3.4:1",
      "1.2.3.00:1",
      "1.2.3:1",
      "1.2.3.4.5:1",
      "1..3.4:1",
      "256.0.0.0:1",
      "1.2.3.-4:1",
      "0x1.2.3.4:1",
      "1.2.3.4:１",
      "::1:80",
      "[::1]",
      "[::1]:",
      "[::1]80",
      "[::1]:9009x",
      "[::1:80",
      "[]:80",
      "[:::1]:1",
      "[1::2::3]:1",
      "[:1::]:1",
      "[1:]:1",
      "[1:2:3:4:5:6:7:8:9]:1",
      "[1:2:3:4:5:6:7]:1",
      "[1:2:3:4:5:6:7:8::]:1",
      "[::1:2:3:4:5:6:7:8]:1",
      "[12345::]:1",
      "[::g]:1",
      "[ ::1]:1",
      "[1.2.3.4]:1",
      "[1.2.3.4::]:1",
      "[::1.2.3]:1",
      "[::1.2.3.04]:1",
      "[::1.2.3.4:5]:1",
      "[1:2:3:4:5:6:7:1.2.3.4]:1",
      "[::1%]:1",
      "[::1%eth0]:1",
      "[::1%4294967296]:1",
      "[::1%-1]:1",
      "[::1%1%2]:1",
      "[1.2.3.4%1]:1",
  };
  for (const auto text : rejected) EXPECT_EQ(parse_socket_addr(text), std::nullopt) << text;
}

TEST(SocketAddr, FillsTheSystemForm) {
  sockaddr_storage storage;
  const auto v4 = *parse_socket_addr("192.168.1.5:9009");
  ASSERT_EQ(v4.to_sockaddr(&storage), sizeof(sockaddr_in));
  sockaddr_in in;
  std::memcpy(&in, &storage, sizeof in);
  EXPECT_EQ(in.sin_family, AF_INET);
  EXPECT_EQ(ntohs(in.sin_port), 9009);
  EXPECT_EQ(ntohl(in.sin_addr.s_addr), 0xC0A80105u);

  const auto v6 = *parse_socket_addr("[fe80::1%7]:443");
  ASSERT_EQ(v6.to_sockaddr(&storage), sizeof(sockaddr_in6));
  sockaddr_in6 in6;
  std::memcpy(&in6, &storage, sizeof in6);
  EXPECT_EQ(in6.sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(in6.sin6_port), 443);
  EXPECT_EQ(in6.sin6_scope_id, 7u);
  EXPECT_EQ(in6.sin6_flowinfo, 0u);
  const uint8_t expected[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(&in6.sin6_addr, expected, 16), 0);
}

}  // namespace
}  // namespace drovek
