/*
 * Sends messages through g_log and compares what reaches standard error after the suite setup has
 * routed GLib's log. Two tests capture standard error in this process; the third lets a child
 * process die of a message and matches what that child printed. Environment variables are set for
 * a scope, before the calls they are to affect.
 */
#include "desktop/glib_log_gtk.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "fs_fixture.h"
#include "stderr_capture.h"

namespace drovek {
namespace {

using test::ScopedEnv;
using test::StderrCapture;

// GLib takes one writer per process: routed once, for every test here.
class GlibLog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { toolkit::route_glib_log(); }
};

TEST_F(GlibLog, EveryLineOfAMessageComesPrefixedAndWhole) {
  StderrCapture err;
  g_log("dbind", G_LOG_LEVEL_WARNING, "Couldn't connect to accessibility bus: %s", "no such file");
  g_log("Gtk", G_LOG_LEVEL_CRITICAL, "gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed");
  // The line feed inside makes two output lines, each with the whole prefix; the one at the end
  // adds no empty third.
  g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "two\nlines\n");
  // Without a domain the hyphen before the level goes too, and the lone byte, which is not valid
  // UTF-8, becomes U+FFFD.
  g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain, bytes \xff kept as text");
  EXPECT_EQ(err.text(),
            "[drovek-server-app] dbind-WARNING **: Couldn't connect to accessibility bus: no such "
            "file\n"
            "[drovek-server-app] Gtk-CRITICAL **: gtk_widget_show: assertion 'GTK_IS_WIDGET "
            "(widget)' failed\n"
            "[drovek-server-app] GLib-GIO-Message **: two\n"
            "[drovek-server-app] GLib-GIO-Message **: lines\n"
            "[drovek-server-app] WARNING **: no domain, bytes \uFFFD kept as text\n");
}

TEST_F(GlibLog, DebugAndInfoOnlyForTheDomainsAskedFor) {
  {
    ScopedEnv debug("G_MESSAGES_DEBUG", std::nullopt);
    StderrCapture err;
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "dropped");
    g_log("Gtk", G_LOG_LEVEL_INFO, "dropped");
    EXPECT_EQ(err.text(), "");
  }
  ScopedEnv debug("G_MESSAGES_DEBUG", "Gtk");
  StderrCapture err;
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "asked for");
  g_log("GLib", G_LOG_LEVEL_INFO, "not asked for");
  EXPECT_EQ(err.text(), "[drovek-server-app] Gtk-DEBUG **: asked for\n");
}

TEST_F(GlibLog, AFatalMessageComesOutBeforeTheProcessEnds) {
  // Each in a process started afresh, which reads G_DEBUG as GLib starts.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Error-level messages are fatal in GLib by themselves. The pattern is a regular expression,
  // hence the escaped brackets and asterisks.
  EXPECT_DEATH(g_log("GLib", G_LOG_LEVEL_ERROR, "out of luck"),
               "\\[drovek-server-app\\] GLib-ERROR \\*\\*: out of luck\n");
  // The child inherits this when it starts, so it has to be set before the statement below.
  ScopedEnv fatal("G_DEBUG", "fatal-warnings");
  EXPECT_DEATH(g_log("Gtk", G_LOG_LEVEL_WARNING, "made fatal"),
               "\\[drovek-server-app\\] Gtk-WARNING \\*\\*: made fatal\n");
}

}  // namespace
}  // namespace drovek
