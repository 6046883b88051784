// Stand-in: the Objective-C runtime's basic types.
#pragma once

#include <stdint.h>

typedef struct objc_class* Class;
typedef struct objc_object* id;
typedef struct objc_selector* SEL;

// x86-64 macOS: BOOL is a signed char.
typedef signed char BOOL;
#define YES ((BOOL)1)
#define NO ((BOOL)0)

#ifndef nil
#define nil nullptr
#endif
