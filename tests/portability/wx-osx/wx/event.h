// Stand-in: wxWidgets' events and the handlers' binding, as the code uses
// them: a handler bound to an event type must take that type's event.
#pragma once

#include <wx/defs.h>
#include <wx/string.h>

#include <functional>

typedef int wxEventType;

template <typename T>
class wxEventTypeTag {
 public:
  typedef T EventClass;
  explicit wxEventTypeTag(wxEventType type);
  operator const wxEventType&() const;
};

class wxEvent : public wxObject {
 public:
  void Skip(bool skip = true);
};

class wxCommandEvent : public wxEvent {};

class wxNotifyEvent : public wxCommandEvent {};

extern const wxEventTypeTag<wxCommandEvent> wxEVT_MENU;

// Tells apart what wxTrackable's users may point to weakly.
class wxTrackable {};

class wxEvtHandler : public wxObject, public wxTrackable {
 public:
  template <typename EventTag, typename Functor>
  void Bind(const EventTag& eventType, const Functor& functor, int winid = wxID_ANY,
            int lastId = wxID_ANY, wxObject* userData = nullptr) {
    // What wxWidgets does with the functor: calls it with the tag's event.
    std::function<void(typename EventTag::EventClass&)> handler = functor;
    (void)handler, (void)eventType, (void)winid, (void)lastId, (void)userData;
  }

  template <typename T>
  void CallAfter(const T& fn) {
    std::function<void()> call = fn;
    (void)call;
  }
};
