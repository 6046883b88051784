#include "desktop/glib_log_gtk.h"

#include <glib.h>

#include <chrono>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/text.h"

namespace drovek::toolkit {
namespace {

// How long a message that ends the process (g_error, or a warning made fatal
// by G_DEBUG) may take to reach standard error before GLib aborts.
constexpr std::chrono::milliseconds kFatalFlushLimit{500};

// The levels that end the process, as G_DEBUG has set them when routing
// began: the old API's messages reach the writer without their fatal flag.
GLogLevelFlags fatal_levels = G_LOG_LEVEL_ERROR;

// GLib's own names of the levels.
std::string_view level_name(GLogLevelFlags level) {
  if (level & G_LOG_LEVEL_ERROR) return "ERROR";
  if (level & G_LOG_LEVEL_CRITICAL) return "CRITICAL";
  if (level & G_LOG_LEVEL_WARNING) return "WARNING";
  if (level & G_LOG_LEVEL_MESSAGE) return "Message";
  if (level & G_LOG_LEVEL_INFO) return "INFO";
  return "DEBUG";
}

std::string_view field_text(const GLogField& field) {
  const auto* text = static_cast<const char*>(field.value);
  if (text == nullptr) return {};
  return field.length < 0 ? std::string_view(text)
                          : std::string_view(text, static_cast<size_t>(field.length));
}

GLogWriterOutput write_to_log(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                              gpointer) {
  std::string domain;
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
    if (key == "MESSAGE") message = field_text(fields[i]);
  }
  if (g_log_writer_default_would_drop(level, domain.empty() ? nullptr : domain.c_str())) {
    return G_LOG_WRITER_HANDLED;
  }
  const std::string head =
      (domain.empty() ? std::string() : domain + "-") + std::string(level_name(level)) + " **: ";
  const std::string text = lossy_utf8(message);
  std::string_view rest = text;
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  // Every line of the message a line of its own, so none goes unprefixed.
  for (;;) {
    const size_t end = rest.find('\n');
    log_app(head + std::string(rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (level & (G_LOG_FLAG_FATAL | fatal_levels)) flush_log(kFatalFlushLimit);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() {
  static bool routed = false;
  if (routed) return;
  routed = true;
  // Read by setting it again: GLib has no other way to tell it.
  const GLogLevelFlags always_fatal = g_log_set_always_fatal(G_LOG_LEVEL_ERROR);
  g_log_set_always_fatal(always_fatal);
  fatal_levels = static_cast<GLogLevelFlags>(always_fatal | G_LOG_LEVEL_ERROR);
  g_log_set_writer_func(write_to_log, nullptr, nullptr);
}

}  // namespace drovek::toolkit
