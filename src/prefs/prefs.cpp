#include "prefs/prefs.h"

#include <cstddef>
#include <nlohmann/json.hpp>

#include <mutex>

#include "common/fs.h"
#include "common/log.h"
#include "common/text.h"

namespace drovek {
namespace {

constexpr int kMaxDepth = 128;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Follows the parse event by event without building the document: the top
// level must be an object whose "close_to_tray" member appears once with a
// boolean (other members are skipped), or an array holding one boolean.
class PrefsHandler {
 public:
  using json = nlohmann::json;

  std::optional<bool> close_to_tray() const { return value_; }

  bool null() { return skippable(); }
  bool boolean(bool value) {
    if (depth_ == 0) return false;
    if (!holds_close_to_tray()) return true;
    if (value_) return false;  // a second element of the array
    value_ = value;
    at_close_to_tray_ = false;
    return true;
  }
  bool number_integer(json::number_integer_t) { return skippable(); }
  bool number_unsigned(json::number_unsigned_t) { return skippable(); }
  bool number_float(json::number_float_t, const json::string_t&) { return skippable(); }
  bool string(json::string_t&) { return skippable(); }
  bool binary(json::binary_t&) { return skippable(); }

  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    if (depth_ != 1) return true;
    at_close_to_tray_ = name == "close_to_tray";
    return !(at_close_to_tray_ && value_);  // a repeated member
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // Whether the value that comes next is the record's field.
  bool holds_close_to_tray() const { return depth_ == 1 && (top_is_array_ || at_close_to_tray_); }
  // A value that is not a boolean, fine only where it is skipped.
  bool skippable() const { return depth_ != 0 && !holds_close_to_tray(); }
  bool open(bool is_array) {
    if (holds_close_to_tray() || ++depth_ > kMaxDepth) return false;
    if (depth_ == 1) top_is_array_ = is_array;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool top_is_array_ = false;
  bool at_close_to_tray_ = false;  // the next top-level value is close_to_tray's
  std::optional<bool> value_;
};

}  // namespace

std::string prefs_path(std::string_view config_dir) {
  return join_path(config_dir, "prefs.json");
}

std::optional<Prefs> parse_prefs(std::string_view text) {
  // The JSON reader would skip a byte-order mark, which is not white space.
  if (text.starts_with(kUtf8Bom)) return std::nullopt;
  PrefsHandler handler;
  if (!nlohmann::json::sax_parse(text, &handler)) return std::nullopt;
  const auto value = handler.close_to_tray();
  if (!value) return std::nullopt;
  return Prefs{*value};
}

std::string serialize_prefs(const Prefs& prefs) {
  return std::string("{\n  \"close_to_tray\": ") + (prefs.close_to_tray ? "true" : "false") + "\n}";
}

void PrefsCell::load_prefs(std::string_view config_dir) {
  const auto text = read_utf8_file(prefs_path(config_dir));
  const auto prefs = text.ok() ? parse_prefs(text.value()) : std::nullopt;
  std::lock_guard lock(mutex_);
  value_ = prefs.value_or(Prefs{}).close_to_tray;
}

bool PrefsCell::read_close_to_tray() const {
  std::lock_guard lock(mutex_);
  return value_.value_or(true);
}

std::optional<bool> PrefsCell::switch_close_to_tray(bool new_value) {
  std::lock_guard lock(mutex_);
  if (value_.value_or(true) == new_value) return std::nullopt;
  value_ = new_value;
  return new_value;
}

void save_close_to_tray(std::string_view config_dir, bool value) {
  // A directory that cannot be made shows up as the write's failure below.
  (void)create_dir_all(config_dir);
  const std::string path = prefs_path(config_dir);
  if (const auto written = write_file_whole(path, serialize_prefs(Prefs{value}), Existing::Replace);
      !written.ok()) {
    log_app("写 " + path_text(path) + " 失败: " + written.error().text());
  }
}

}  // namespace drovek
