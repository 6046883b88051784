// A window of the toolkit as a wxWidgets frame holding one web view.
#pragma once

#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/weakref.h>
#include <wx/webview.h>

#include "common/result.h"
#include "toolkit/toolkit.h"

namespace drovek::toolkit {

class WxWindow final : public Window {
 public:
  WxWindow(wxFrame* frame, wxWebView* view) : frame_(frame), view_(view) {}

  void show() override;
  void unminimize() override;
  void set_focus() override;
  void hide() override;

  // From now on the operations do nothing: the frame is going away.
  void detach();

 private:
  // Both become null when wxWidgets deletes the frame.
  wxWeakRef<wxFrame> frame_;
  wxWeakRef<wxWebView> view_;
  // Set by unminimize, taken by the set_focus that follows it.
  bool restore_requested_ = false;
};

struct Frame {
  wxFrame* frame;
  wxWebView* view;
};

// Creates the frame and its web view with the options, shows it and starts
// loading the address.
Result<Frame> create_frame(const WindowOptions& options, const wxIcon& icon);

}  // namespace drovek::toolkit
