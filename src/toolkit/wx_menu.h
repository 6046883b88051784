// A menu of the toolkit as a wxWidgets menu.
#pragma once

#include <wx/menu.h>

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "toolkit/toolkit.h"

namespace drovek::toolkit {

// What a toolkit Menu holds here.
class Menu::Native {
 public:
  static Result<Menu> create(const std::vector<MenuEntry>& entries);

  wxMenu& menu() { return *menu_; }
  // The entry id that a wxWidgets menu id stands for, or null.
  const std::string* entry_id(int wx_id) const;

 private:
  std::unique_ptr<wxMenu> menu_ = std::make_unique<wxMenu>();
  std::vector<std::string> ids_;  // ids_[i] belongs to kFirstId + i
};

using WxMenu = Menu::Native;

}  // namespace drovek::toolkit
