// Stand-in: the dynamic loader's path of the running executable.
#pragma once

#include <stdint.h>

#include <os/availability.h>

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize) API_AVAILABLE(macos(10.2));
