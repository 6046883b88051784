// Stand-in: wxString as wxWidgets 3.2 declares it, the part the code uses.
#pragma once

#include <wx/defs.h>

#include <cstddef>
#include <string>

class wxMBConv {
 public:
  virtual ~wxMBConv() = default;
};
extern wxMBConv* wxConvFileName;

template <typename T>
class wxScopedCharTypeBuffer {
 public:
  T* data();
  const T* data() const;
};
typedef wxScopedCharTypeBuffer<char> wxScopedCharBuffer;

class wxString {
 public:
  wxString();
  wxString(const wxString&);
  wxString(const char* psz);
  wxString(const char* psz, const wxMBConv& conv);
  wxString(const wchar_t* pwz);
  wxString(const std::string& str);
  wxString& operator=(const wxString&);

  static wxString FromUTF8(const char* utf8);
  static wxString FromUTF8(const char* utf8, size_t len);
  static wxString FromUTF8(const std::string& utf8);

  std::string utf8_string() const;
  // The bytes of a file name: on macOS, wxConvFileName's.
  const wxScopedCharBuffer fn_str() const;
};

extern const wxString wxEmptyString;
