// Stand-in: wxWindow and wxControl, the part the code uses.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

class wxWindow : public wxEvtHandler {};

class wxControl : public wxWindow {};

wxWindow* wxGetTopLevelParent(wxWindow* win);
