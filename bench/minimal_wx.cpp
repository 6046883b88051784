// drovek-bench-minimal URL: the floor of the whole-process figures. A tray
// icon and a frame of the application's window size holding one web view of
// URL with WebKit's default settings, and nothing else: what any wxWidgets
// program with these two costs. Like any program that lives in the tray, it
// hides its window when asked to close it.
#include <wx/app.h>
#include <wx/bmpbndl.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/taskbar.h>
#include <wx/webview.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

constexpr int kIconSize = 64;  // as the application's tray image
const wxSize kInnerSize(1200, 780);

class MinimalApp final : public wxApp {
 public:
  // Not wxApp::OnInit, which would reject the argument, as the application
  // does not parse its command line either.
  bool OnInit() override {
    if (argc != 2) {
      std::fputs("usage: drovek-bench-minimal URL\n", stderr);
      return false;
    }
    wxImage image(kIconSize, kIconSize);
    image.SetRGB(wxRect(0, 0, kIconSize, kIconSize), 0x0b, 0x7a, 0x4b);
    icon_ = std::make_unique<wxTaskBarIcon>();
    if (!icon_->SetIcon(wxBitmapBundle(wxBitmap(image)), "drovek-bench-minimal")) return false;

    // On the clock of the measuring script, which sets the window's mapping
    // against it as well as against the launch.
    const std::chrono::duration<double> now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("creating the window at %.6f\n", now.count());
    std::fflush(stdout);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "drovek bench minimal");
    wxWebView::New(frame, wxID_ANY, argv[1]);
    frame->Bind(wxEVT_CLOSE_WINDOW, [frame](wxCloseEvent&) { frame->Hide(); });
    frame->SetClientSize(frame->FromDIP(kInnerSize));
    frame->Centre();
    frame->Show();
    return true;
  }

  int OnExit() override {
    icon_.reset();  // before wxWidgets is torn down
    return wxApp::OnExit();
  }

 private:
  std::unique_ptr<wxTaskBarIcon> icon_;
};

}  // namespace

wxIMPLEMENT_APP(MinimalApp);
