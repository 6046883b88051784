// Stand-in: the file dialog, the part the code uses.
#pragma once

#include <wx/defs.h>
#include <wx/string.h>
#include <wx/window.h>

// Declares a modal file dialog whose behaviour is chosen by style bits that combine with OR, such
// as wxFD_SAVE | wxFD_OVERWRITE_PROMPT = 0x0006.
enum {
  wxFD_OPEN = 0x0001,
  wxFD_SAVE = 0x0002,
  wxFD_OVERWRITE_PROMPT = 0x0004,
  wxFD_FILE_MUST_EXIST = 0x0010,
};
#define wxFD_DEFAULT_STYLE wxFD_OPEN

extern const char wxFileSelectorPromptStr[];
extern const char wxFileSelectorDefaultWildcardStr[];
extern const char wxFileDialogNameStr[];

class wxFileDialog : public wxWindow {
 public:
  // Without a style this is an open dialog, so saving must ask for wxFD_SAVE.
  wxFileDialog(wxWindow* parent, const wxString& message = wxFileSelectorPromptStr,
               const wxString& defaultDir = wxEmptyString,
               const wxString& defaultFile = wxEmptyString,
               const wxString& wildCard = wxFileSelectorDefaultWildcardStr,
               long style = wxFD_DEFAULT_STYLE, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, const wxString& name = wxFileDialogNameStr);
  ~wxFileDialog() override;

  // Returns wxID_OK or wxID_CANCEL; read GetPath only after wxID_OK.
  virtual int ShowModal();
  virtual wxString GetPath() const;
};
