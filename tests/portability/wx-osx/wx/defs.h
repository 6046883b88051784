// Stand-in: the definitions of wxWidgets 3.2 for macOS (Cocoa) that the
// application's Objective-C++ files reach, declared from wxWidgets'
// documentation and its public headers' interfaces. Not wxWidgets: what is
// missing here the code does not call.
#pragma once

#ifndef __WXOSX_COCOA__
#error "the wxWidgets stand-ins are those of the macOS (Cocoa) port"
#endif
#define __WXOSX__ 1
#define __WXMAC__ 1

// Native handles: the Cocoa classes themselves in Objective-C++.
@class NSMenu;
typedef NSMenu* WX_NSMenu;
typedef WX_NSMenu WXHMENU;

enum wxStandardID {
  wxID_ANY = -1,
  wxID_NONE = -3,
  wxID_OPEN = 5000,
  wxID_CLOSE,
  wxID_NEW,
  wxID_SAVE,
  wxID_SAVEAS,
  wxID_REVERT,
  wxID_EXIT,
  wxID_UNDO,
  wxID_REDO,
  wxID_CUT = 5030,
  wxID_COPY,
  wxID_PASTE,
  wxID_CLEAR,
  wxID_FIND,
  wxID_DUPLICATE,
  wxID_SELECTALL,
  wxID_OK = 5100,
  wxID_CANCEL,
};

enum wxItemKind {
  wxITEM_SEPARATOR = -1,
  wxITEM_NORMAL,
  wxITEM_CHECK,
  wxITEM_RADIO,
};

class wxObject {
 public:
  virtual ~wxObject() = default;
};

struct wxPoint {
  int x = 0;
  int y = 0;
};
struct wxSize {
  int x = 0;
  int y = 0;
};
extern const wxPoint wxDefaultPosition;
extern const wxSize wxDefaultSize;
