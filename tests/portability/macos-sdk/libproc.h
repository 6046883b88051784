// Stand-in: libproc's calls that list processes and read their descriptors.
#pragma once

#include <stdint.h>
#include <sys/proc_info.h>
#include <sys/types.h>

#include <os/availability.h>

extern "C" {
int proc_listpids(uint32_t type, uint32_t typeinfo, void* buffer, int buffersize)
    API_AVAILABLE(macos(10.5));
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize)
    API_AVAILABLE(macos(10.5));
int proc_pidfdinfo(int pid, int fd, int flavor, void* buffer, int buffersize)
    API_AVAILABLE(macos(10.5));
}
