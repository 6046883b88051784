// The C-style escapes that let a test put any bytes into an environment
// variable: \n \r \t \\ and \xHH.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace drovek::standin {

// The bytes that `text` spells, or why it does not spell any (an unknown
// escape, a backslash at the end, \x without two hex digits).
Result<std::string> decode_escapes(std::string_view text);

}  // namespace drovek::standin
