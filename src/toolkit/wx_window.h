// A window of the toolkit as a wxWidgets frame holding one web view.
#pragma once

#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/webview.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "toolkit/toolkit.h"

namespace drovek::toolkit {

struct Frame {
  wxFrame* frame;
  wxWebView* view;
  // The dashboard the view shows, or showed last: what it keeps to, shared
  // with the view's handlers.
  std::shared_ptr<Url> home;
};

class WxWindow final : public Window {
 public:
  WxWindow(Frame made, bool showing_page);

  void show() override;
  void unminimize() override;
  void set_focus() override;
  void hide() override;
  void return_to_origin() override;
  void load_dashboard(const Url& url) override;
  void show_page(const StatusPage& page) override;

  // From now on the operations do nothing: the frame is going away.
  void detach();

 private:
  // Both become null when wxWidgets deletes the frame.
  wxWeakRef<wxFrame> frame_;
  wxWeakRef<wxWebView> view_;
  // Set by unminimize, taken by the set_focus that follows it.
  bool restore_requested_ = false;
  std::shared_ptr<Url> home_;
  bool showing_page_ = false;  // the application's own page instead of home
  // Gives back memory a while after a hide, once the window's drawing and
  // the web view's work that went with it are freed.
  wxTimer release_timer_;
};

// Creates the frame and its web view with the options, shows it and starts
// loading the address or shows the page. The frame goes by `app_id`
// (name_window). The view keeps to the address's origin; the addresses of
// other origins that its page asks for go to `on_foreign_address`, and a
// page of its own that got no answer to `on_no_answer`.
Result<Frame> create_frame(const WindowOptions& options, const wxIcon& icon,
                           std::string_view app_id,
                           std::function<void(const std::string& url)> on_foreign_address,
                           std::function<void(const std::string& reason)> on_no_answer);

}  // namespace drovek::toolkit
