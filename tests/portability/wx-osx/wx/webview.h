// Stand-in: wxWebView and its events, the part the code uses.
#pragma once

#include <wx/defs.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/window.h>

class wxWebView : public wxControl {
 public:
  // The WKWebView on macOS.
  virtual void* GetNativeBackend() const = 0;
};

class wxWebViewEvent : public wxNotifyEvent {
 public:
  const wxString& GetURL() const;
};

extern const wxEventTypeTag<wxWebViewEvent> wxEVT_WEBVIEW_NAVIGATED;
extern const wxEventTypeTag<wxWebViewEvent> wxEVT_WEBVIEW_NEWWINDOW;
