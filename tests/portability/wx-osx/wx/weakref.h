// Stand-in: wxWeakRef, a pointer that becomes null when its object goes.
#pragma once

#include <type_traits>

#include <wx/event.h>

template <typename T>
class wxWeakRef {
  static_assert(std::is_base_of_v<wxTrackable, T>, "wxWeakRef points to wxTrackable objects");

 public:
  wxWeakRef(T* pobj = nullptr);
  wxWeakRef(const wxWeakRef& wr);
  wxWeakRef& operator=(T* pobj);
  wxWeakRef& operator=(const wxWeakRef& wr);
  ~wxWeakRef();

  T* get() const;
  operator T*() const;
  T* operator->() const;
  T& operator*() const;
};
