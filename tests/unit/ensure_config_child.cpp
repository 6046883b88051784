// A child for the configuration-file tests, started with what makes the file
// system behave otherwise: makes sure of server.toml in the configuration
// directory argv[1], and prints its path or the message why not.
#include <cstdio>

#include "server/config_file.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto ensured = drovek::ensure_server_config(argv[1]);
  std::fputs(ensured.ok() ? ensured.value().c_str() : ("message: " + ensured.message()).c_str(),
             stdout);
  return 0;
}
