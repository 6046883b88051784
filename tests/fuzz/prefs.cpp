// Any text in prefs.json, held against the full JSON reader: the loader must
// accept exactly the object with one boolean "close_to_tray" (other members
// skipped) and the array of one boolean, nested at most 128 deep.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "check.h"
#include "prefs/prefs.h"

using namespace drovek;
using nlohmann::json;

namespace {

constexpr int kMaxDepth = 128;

// What the loader should make of the text, told by the full reader.
std::optional<bool> expected(std::string_view text) {
  // The reader skips a byte-order mark; JSON has none.
  if (text.starts_with("\xEF\xBB\xBF") || !json::accept(text)) return std::nullopt;
  int deepest = 0;
  int close_to_tray_members = 0;
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
      deepest = std::max(deepest, depth + 1);
    }
    if (event == json::parse_event_t::key && depth == 1 && parsed == "close_to_tray") {
      ++close_to_tray_members;
    }
    return true;
  };
  const json value = json::parse(text, watch);
  if (deepest > kMaxDepth) return std::nullopt;
  if (value.is_array() && value.size() == 1 && value[0].is_boolean()) return value[0].get<bool>();
  if (value.is_object() && close_to_tray_members == 1 && value["close_to_tray"].is_boolean()) {
    return value["close_to_tray"].get<bool>();
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<Prefs> prefs = parse_prefs(text);
  const std::optional<bool> want = expected(text);
  FUZZ_CHECK(prefs.has_value() == want.has_value());
  if (prefs) {
    FUZZ_CHECK(prefs->close_to_tray == *want);
    // The form written back reads as the same record.
    FUZZ_CHECK(parse_prefs(serialize_prefs(*prefs)) == prefs);
  }
  return 0;
}
