// The TOML reader compiled in, so that its parser too gets coverage feedback
// and the sanitizers. Debian ships it as a shared library, whose functions
// these definitions take the place of.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
