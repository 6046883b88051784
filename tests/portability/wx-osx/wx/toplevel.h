// Stand-in: the top-level windows, the part the code uses.
#pragma once

#include <wx/window.h>

class wxTopLevelWindow : public wxWindow {};
