// Stand-in: wxWindow and wxControl, the part the code uses.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

class wxWindow : public wxEvtHandler {
 public:
  virtual bool Show(bool show = true);
  bool Hide();
  virtual void Raise();
  virtual void SetFocus();
  virtual bool Destroy();
  wxWindow* GetParent() const;
};

class wxControl : public wxWindow {};

wxWindow* wxGetTopLevelParent(wxWindow* win);
