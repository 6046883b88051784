// Stand-in: the malloc zones' call that hands freed memory back.
#pragma once

#include <stddef.h>

#include <os/availability.h>

typedef struct _malloc_zone_t malloc_zone_t;

extern "C" size_t malloc_zone_pressure_relief(malloc_zone_t* zone, size_t goal)
    API_AVAILABLE(macos(10.7));
