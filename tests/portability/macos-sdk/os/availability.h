// Stand-in: the availability macros of the macOS SDK, for macOS alone. Each
// turns into clang's availability attribute, which -Wunguarded-availability
// reads against the deployment target.
#pragma once

// API_AVAILABLE(macos(introduced))
#define API_AVAILABLE(platform) __DROVEK_AVAILABLE_##platform
#define __DROVEK_AVAILABLE_macos(since) __attribute__((availability(macos, introduced = since)))

// API_DEPRECATED("message", macos(introduced, deprecated)), and the same
// with a replacement's name for the message.
#define API_DEPRECATED(message, platform) __DROVEK_DEPRECATED(message, __DROVEK_VERSIONS_##platform)
#define API_DEPRECATED_WITH_REPLACEMENT(replacement, platform) \
  __DROVEK_REPLACED(replacement, __DROVEK_VERSIONS_##platform)
#define __DROVEK_VERSIONS_macos(since, until) since, until
#define __DROVEK_DEPRECATED(...) __DROVEK_DEPRECATED_AT(__VA_ARGS__)
#define __DROVEK_DEPRECATED_AT(text, since, until) \
  __attribute__((availability(macos, introduced = since, deprecated = until, message = text)))
#define __DROVEK_REPLACED(...) __DROVEK_REPLACED_AT(__VA_ARGS__)
#define __DROVEK_REPLACED_AT(name, since, until) \
  __attribute__((availability(macos, introduced = since, deprecated = until, replacement = name)))
