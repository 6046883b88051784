// Stand-in: the menus of wxWidgets' macOS port, the part the code uses.
#pragma once

#include <wx/defs.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/window.h>

class wxMenuItem : public wxObject {};

class wxMenu : public wxEvtHandler {
 public:
  wxMenu(const wxString& title, long style = 0);
  wxMenu(long style = 0);
  ~wxMenu() override;

  wxMenuItem* Append(int itemid, const wxString& text = wxEmptyString,
                     const wxString& help = wxEmptyString, wxItemKind kind = wxITEM_NORMAL);
  wxMenuItem* AppendSeparator();

  // The NSMenu that shows it.
  WXHMENU GetHMenu() const;
};

class wxMenuBar : public wxWindow {
 public:
  wxMenuBar();
  ~wxMenuBar() override;

  virtual bool Append(wxMenu* menu, const wxString& title);

  void MacInstallMenuBar();
  static void MacSetCommonMenuBar(wxMenuBar* menubar);
};
