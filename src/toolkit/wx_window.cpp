#include "toolkit/wx_window.h"

#include <wx/display.h>
#include <wx/filesys.h>
#include <wx/mstream.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/log.h"
#include "manifest/manifest.h"
#include "platform/platform.h"
#include "toolkit/desktop.h"
#include "toolkit/web/status_page.h"
#include "toolkit/web/web_policy.h"
#include "toolkit/web_view.h"

namespace drovek::toolkit {
namespace {

// How long after a hide the heap the shell has freed goes back to the
// system: long enough for the hide's own work, done as its events arrive.
constexpr int kReleaseAfterHide = 1000;  // ms

// The path of "drovek://host/path?query" (or "drovek:/path"), without query
// and fragment.
std::string_view asset_path(std::string_view uri) {
  uri.remove_prefix(std::min(uri.find(':') + 1, uri.size()));
  if (uri.starts_with("//")) {
    uri.remove_prefix(2);
    uri.remove_prefix(std::min(uri.find('/'), uri.size()));
  }
  return uri.substr(0, uri.find_first_of("?#"));
}

class AppContentHandler final : public wxWebViewHandler {
 public:
  // The application's own origin. No window loads it; the dashboard comes
  // from the server over HTTP.
  AppContentHandler() : wxWebViewHandler(wxString::FromUTF8(std::string(kAppScheme))) {}

  wxFSFile* GetFile(const wxString& uri) override {
    const std::string text = uri.utf8_string();
    const std::string_view path = asset_path(text);
    std::optional<std::string> content = app_asset(path);
    if (!content) return nullptr;
    wxMemoryOutputStream bytes;
    bytes.Write(content->data(), content->size());
    const wxString mime = path.ends_with(".html") ? "text/html" : "application/octet-stream";
    return new wxFSFile(new wxMemoryInputStream(bytes), uri, mime, wxString(), wxDateTime::Now());
  }
};

wxSize to_wx(Size size) {
  return wxSize(size.width, size.height);
}

// wxWidgets turns a minimum inner size into a minimum outer size with the
// border it expects; once the window manager's real border is known, the
// inner minimum has drifted by the difference. Set again whenever it drifts.
void keep_min_client_size(wxFrame& frame, wxSize min_size) {
  frame.SetMinClientSize(min_size);
  frame.Bind(wxEVT_SIZE, [&frame, min_size](wxSizeEvent& event) {
    event.Skip();
    if (frame.GetMinClientSize() != min_size) frame.SetMinClientSize(min_size);
  });
}

void centre_on_primary_display(wxFrame& frame) {
  const wxRect area = wxDisplay().GetGeometry();
  const wxSize size = frame.GetSize();
  frame.Move(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2);
}

// A page's new window: the window stays the only one, so its own origin
// opens in it. Another origin's the view's guard hands to the browser before
// this runs, within the page's budget.
void keep_new_windows(wxWebView& view, std::shared_ptr<const Url> home) {
  view.Bind(wxEVT_WEBVIEW_NEWWINDOW, [&view, home](wxWebViewEvent& event) {
    const std::string url = event.GetURL().utf8_string();
    switch (destination_of(url, *home)) {
      case Destination::Window:
        view.LoadURL(event.GetURL());
        break;
      case Destination::Browser:
        break;
      case Destination::Refused:
        log_app(refusal_message(url));
        break;
    }
  });
}

}  // namespace

WxWindow::WxWindow(Frame made, bool showing_page)
    : frame_(made.frame),
      view_(made.view),
      home_(std::move(made.home)),
      showing_page_(showing_page) {
  release_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    if (!frame_ || !frame_->IsShown()) platform::release_free_heap();
  });
}

void WxWindow::show() {
  if (!frame_) return;
  frame_->Show();
  frame_->Raise();
}

void WxWindow::unminimize() {
  if (!frame_) return;
  frame_->Iconize(false);
  restore_requested_ = true;
}

void WxWindow::set_focus() {
  // The toolkit reports a restored window as minimized until the window
  // manager has answered; a restore just asked for counts as done.
  const bool restoring = std::exchange(restore_requested_, false);
  if (!frame_ || !frame_->IsShown() || (frame_->IsIconized() && !restoring)) return;
  activate_application();
  frame_->Raise();
  if (view_) view_->SetFocus();
}

void WxWindow::hide() {
  if (!frame_) return;
  frame_->Hide();
  release_timer_.StartOnce(kReleaseAfterHide);
}

void WxWindow::return_to_origin() {
  if (!view_ || reload_lost_page(*view_) || showing_page_) return;
  if (!same_origin(view_->GetCurrentURL().utf8_string(), *home_)) load_home(*view_, *home_);
}

void WxWindow::load_dashboard(const Url& url) {
  *home_ = url;
  showing_page_ = false;
  if (view_) load_home(*view_, url);
}

void WxWindow::show_page(const StatusPage& page) {
  showing_page_ = true;
  if (view_) show_own_page(*view_, status_page_html(page));
}

void WxWindow::detach() {
  frame_ = nullptr;
  view_ = nullptr;
}

Result<Frame> create_frame(const WindowOptions& options, const wxIcon& icon,
                           std::string_view app_id,
                           std::function<void(const std::string& url)> on_foreign_address,
                           std::function<void(const std::string& reason)> on_no_answer) {
  // Two steps, so that the handler is there before the first load.
  wxWebView* view = wxWebView::New(wxWebViewBackendDefault);
  if (view == nullptr) return Result<Frame>::failure("no web view is available");
  view->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new AppContentHandler));

  keep_web_data();
  auto* frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(options.title));
  name_window(*frame, app_id);
  frame->SetIcon(icon);
  prepare_web_view_for(options.url);
  // With a page of its own to show first, the address is not asked for yet.
  const std::string first = options.page ? "about:blank" : options.url.text();
  if (!view->Create(frame, wxID_ANY, wxString::FromUTF8(first))) {
    delete view;
    frame->Destroy();
    return Result<Frame>::failure("cannot create the web view");
  }
  auto home = std::make_shared<Url>(options.url);
  keep_new_windows(*view, home);
  guard_web_view(*view, {options.url, std::move(on_foreign_address), std::move(on_no_answer)});
  if (options.page) show_own_page(*view, status_page_html(*options.page));
  frame->SetClientSize(frame->FromDIP(to_wx(options.inner_size)));
  keep_min_client_size(*frame, frame->FromDIP(to_wx(options.min_inner_size)));
  if (options.centered) centre_on_primary_display(*frame);
  frame->Show();
  return Frame{frame, view, std::move(home)};
}

}  // namespace drovek::toolkit
