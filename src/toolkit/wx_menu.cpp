#include "toolkit/wx_menu.h"

#include <wx/control.h>

namespace drovek::toolkit {
namespace {

// Plain ids: stock ids such as wxID_EXIT would bring accelerators ("Ctrl+Q")
// into the labels, and on macOS would move the entry into the application menu.
constexpr int kFirstId = wxID_HIGHEST + 1;

}  // namespace

Result<Menu> WxMenu::create(const std::vector<MenuEntry>& entries) {
  auto menu = std::make_shared<WxMenu>();
  for (const MenuEntry& entry : entries) {
    const int wx_id = kFirstId + static_cast<int>(menu->ids_.size());
    // Labels are shown as they are: no mnemonics.
    const wxString label = wxControl::EscapeMnemonics(wxString::FromUTF8(entry.label));
    wxMenuItem* item = nullptr;
    switch (entry.kind) {
      case MenuEntry::Kind::Separator:
        item = menu->menu_->AppendSeparator();
        break;
      case MenuEntry::Kind::Item:
        item = menu->menu_->Append(wx_id, label);
        break;
      case MenuEntry::Kind::CheckItem:
        item = menu->menu_->AppendCheckItem(wx_id, label);
        if (item != nullptr) item->Check(entry.checked);
        break;
    }
    if (item == nullptr) {
      return Result<Menu>::failure("cannot add the menu entry \"" + entry.id + "\"");
    }
    if (entry.kind != MenuEntry::Kind::Separator) menu->ids_.push_back(entry.id);
  }
  return Menu(std::move(menu));
}

const std::string* WxMenu::entry_id(int wx_id) const {
  const int index = wx_id - kFirstId;
  if (index < 0 || static_cast<size_t>(index) >= ids_.size()) return nullptr;
  return &ids_[static_cast<size_t>(index)];
}

}  // namespace drovek::toolkit
