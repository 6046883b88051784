// Stand-in: the application object, the part the code uses.
#pragma once

#include <wx/event.h>

class wxApp : public wxEvtHandler {
 public:
  static wxApp* GetInstance();
};

#define wxTheApp static_cast<wxApp*>(wxApp::GetInstance())
