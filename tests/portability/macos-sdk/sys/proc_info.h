// Stand-in: the records proc_pidinfo(3) and proc_pidfdinfo(3) fill for a
// process's descriptors and its sockets: the members the code reads, with
// their types.
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <sys/types.h>

// Lays out the records through which a process's sockets are read: list the descriptors, keep
// those of socket type, then fetch a socket_fdinfo for each.
#define PROC_UID_ONLY 4

#define PROC_PIDLISTFDS 1
#define PROC_PIDFDSOCKETINFO 3

#define PROX_FDTYPE_SOCKET 2

struct proc_fdinfo {
  int32_t proc_fd;
  uint32_t proc_fdtype;
};

struct in4in6_addr {
  // Twelve bytes of padding place the IPv4 address in the last four of the sixteen that an IPv6
  // address fills.
  uint32_t i46a_pad32[3];
  struct in_addr i46a_addr4;
};

#define INI_IPV4 0x1
#define INI_IPV6 0x2

struct in_sockinfo {
  // Ports are in network byte order: port 80 reads as 20480 on a little-endian machine until ntohs
  // is applied.
  int insi_fport;
  int insi_lport;
  uint64_t insi_gencnt;
  uint32_t insi_flags;
  uint32_t insi_flow;
  uint8_t insi_vflag;
  uint8_t insi_ip_ttl;
  uint32_t rfu_1;
  union {
    struct in4in6_addr ina_46;
    struct in6_addr ina_6;
  } insi_faddr;
  union {
    struct in4in6_addr ina_46;
    struct in6_addr ina_6;
  } insi_laddr;
};

#define TSI_S_LISTEN 1

struct tcp_sockinfo {
  struct in_sockinfo tcpsi_ini;
  int tcpsi_state;
};

#define SOCKINFO_TCP 2

struct socket_info {
  int soi_type;
  int soi_protocol;
  int soi_family;
  int soi_kind;
  // Check soi_kind before reading: pri_tcp is valid only for SOCKINFO_TCP.
  union {
    struct in_sockinfo pri_in;
    struct tcp_sockinfo pri_tcp;
  } soi_proto;
};

struct proc_fileinfo {
  uint32_t fi_openflags;
  uint32_t fi_status;
  off_t fi_offset;
  int32_t fi_type;
};

struct socket_fdinfo {
  struct proc_fileinfo pfi;
  struct socket_info psi;
};
