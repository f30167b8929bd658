// BlankPage: a page that edits nothing, standing in the tab control for a page the editor
// does not offer yet. User-interface thread only.
#pragma once

#include "editor/property_tab.h"

namespace quay {

class BlankPage : public PropertyTab {
 public:
  using PropertyTab::PropertyTab;
  void CommitToModel() override {}
  void LoadFromModel() override {}
  bool IsModified() const override { return false; }
};

}  // namespace quay
