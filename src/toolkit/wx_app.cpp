// The application object and the event loop over wxWidgets.
#include <wx/app.h>
#include <wx/log.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "common/log.h"
#include "toolkit/desktop.h"
#include "toolkit/toolkit.h"
#include "toolkit/web_view.h"
#include "toolkit/wx_host.h"

namespace drovek::toolkit {
namespace {

// wxWidgets' own messages. While the toolkit starts, the first error is kept
// in `first_error`, as why it could not start; afterwards (no `first_error`)
// they go to standard error. wxWidgets deletes the log it starts with, when
// it has started as when it could not, so the error is kept outside it.
class ToolkitLog final : public wxLog {
 public:
  explicit ToolkitLog(std::optional<std::string>* first_error = nullptr)
      : first_error_(first_error) {}

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override {
    if (level > wxLOG_Warning) return;
    std::string text = message.utf8_string();
    if (first_error_ == nullptr) {
      log_line({}, text);
    } else if (level <= wxLOG_Error && !*first_error_) {
      *first_error_ = std::move(text);
    }
  }

 private:
  std::optional<std::string>* const first_error_;
};

class WxApp final : public wxApp {
 public:
  WxApp(AppAssembly assembly, std::unique_ptr<InstanceGuard> instance_guard)
      : assembly_(std::move(assembly)), instance_guard_(std::move(instance_guard)) {}

  const std::shared_ptr<WxHost>& host() const { return host_; }

  // Not wxApp::OnInit: that would parse the command line, which the shell
  // has read itself.
  bool OnInit() override {
    SetAppName(wxString::FromUTF8(std::string(assembly_.manifest->binary_name)));
    SetAppDisplayName(wxString::FromUTF8(std::string(assembly_.manifest->product_name)));
    // The shell ends the application itself; a window whose creation failed
    // and was deleted must not end it, since the tray icon stays.
    SetExitOnFrameDelete(false);
    host_ = std::make_shared<WxHost>(
        assembly_.config_dir, assembly_.state, std::string(assembly_.manifest->identifier),
        assembly_.on_window_event, assembly_.on_run_event, assembly_.on_foreign_address);
    host_->keep_instance_guard(std::move(instance_guard_));
    // The end of the user's session and Ctrl-C end the loop like Quit does,
    // so the server is stopped. Handled on the main thread.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) SetSignalHandler(signal, &WxApp::end_on_signal);
    guard_against_forced_exit(
        [host = std::weak_ptr(host_)] {
          if (auto alive = host.lock()) alive->request_exit(0);
        },
        [host = std::weak_ptr(host_)] {
          if (auto alive = host.lock()) alive->deliver(RunEvent::Exit);
        });
    // A click on a notification that offers the panel opens it, as a left
    // click on the tray icon does.
    set_up_notifications([host = std::weak_ptr(host_)] {
      if (auto alive = host.lock()) alive->open_panel();
    });
    install_standard_menu_bar();
    if (Result<void> set_up = assembly_.setup(host_->handle()); !set_up.ok()) {
      log_line({}, set_up.message());
      return false;
    }
    host_->deliver(RunEvent::Ready);
    return true;
  }

#ifdef __WXOSX__
  // A click on the Dock icon, or opening the running application again: the
  // default would restore a minimized window, which the shell leaves alone.
  void MacReopenApp() override {
    if (host_) host_->deliver(RunEvent::Reopen);
  }
  // The system's Quit, logout and shutdown end the application without close
  // requests, which could be cancelled; the exit event comes before the end.
  bool OSXOnShouldTerminate() override {
    return true;
  }
  void OSXOnWillTerminate() override {
    // Not through request_exit: the downloads end here.
    close_web_dialogs();
    if (host_) host_->deliver(RunEvent::Exit);
  }
#endif

 private:
  static void end_on_signal(int) {
    static_cast<WxApp*>(wxTheApp)->host_->request_exit(0);
  }

  AppAssembly assembly_;
  std::unique_ptr<InstanceGuard> instance_guard_;  // until the host keeps it
  std::shared_ptr<WxHost> host_;
};

}  // namespace

Result<int> run_app(AppAssembly assembly) {
  // First: the bus calls below may log already.
  route_desktop_log();
  // Before the toolkit starts, so that a second start costs a few bus calls
  // and touches neither the preference nor the server.
  const Handover handover = assembly.start_hidden ? Handover::Nothing : Handover::OpenPanel;
  InstanceClaim claim = claim_single_instance(assembly.manifest->identifier, handover, [] {
    if (wxTheApp != nullptr) {
      if (const auto& host = static_cast<WxApp*>(wxTheApp)->host()) host->open_panel();
    }
  });
  if (claim.handed_over) {
    log_app(handed_over_line(handover));
    return EXIT_SUCCESS;
  }
  prepare_web_views();
  std::string program(assembly.manifest->binary_name);
  std::optional<std::string> first_error;
  wxLog::SetActiveTarget(new ToolkitLog(&first_error));  // deleted by wxWidgets
  wxApp::SetInstance(
      new WxApp(std::move(assembly), std::move(claim.guard)));  // deleted by wxWidgets

  // No arguments reach the toolkit, only the program's name: the shell's
  // options are its own.
  int argc = 1;
  char* argv[] = {program.data(), nullptr};
  if (!wxEntryStart(argc, argv)) {
    delete wxLog::SetActiveTarget(nullptr);  // if it is still there
    return Result<int>::failure(first_error.value_or("the toolkit could not start"));
  }
  wxLog::SetActiveTarget(new ToolkitLog);  // deleted by wxWidgets at its cleanup
  // Still under the executable's name, which GTK took from the command line.
  settle_web_data_dirs();
  go_by_app_id(assembly.manifest->identifier);

  auto& app = static_cast<WxApp&>(*wxTheApp);
  int status = EXIT_FAILURE;
  if (app.CallOnInit()) {
    status = app.OnRun();
    app.host()->deliver(RunEvent::Exit);
    app.OnExit();
  }
  if (app.host()) app.host()->shutdown();
  wxEntryCleanup();
  return status;
}

}  // namespace drovek::toolkit
