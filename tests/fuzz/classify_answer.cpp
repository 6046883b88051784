// Any bytes a peer may answer the identity probe with.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "common/text.h"
#include "server/probe.h"

using namespace drovek;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const ProbeOutcome outcome = classify_answer(answer);

  // An answer came, so the peer was reached.
  FUZZ_CHECK(!std::holds_alternative<Unreachable>(outcome));
  // The fingerprint is in the body, which only a head separator begins.
  if (std::holds_alternative<Ours>(outcome)) {
    FUZZ_CHECK(answer.find("\r\n\r\n") != std::string_view::npos);
  }
  // A name goes into log lines: one line of text, trimmed, never empty.
  if (const auto* foreign = std::get_if<Foreign>(&outcome); foreign && foreign->server_name) {
    const std::string& name = *foreign->server_name;
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(is_valid_utf8(name));
    FUZZ_CHECK(name.find('\n') == std::string::npos);
    FUZZ_CHECK(trim_whitespace(name) == name);
  }
  return 0;
}
