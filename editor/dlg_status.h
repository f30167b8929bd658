// DlgStatus: the page of a node's status ("active", "forbidden", or "test" behind a hidden
// button) and descriptor. A node without a known status or without a descriptor counts as
// changed, so that its next commit writes both. User-interface thread only.
#pragma once

#include "editor/node_page.h"

class QButtonGroup;
class QLineEdit;
class QRadioButton;

namespace quay {

class DlgStatus : public NodePage {
 public:
  DlgStatus(const PageContext& context, QTreeWidgetItem* nodeItem, QWidget* parent = nullptr);

  void CommitToModel() override;
  void LoadFromModel() override;
  bool IsModified() const override;

  QRadioButton* choice(int i) const { return choices_[i]; }
  QLineEdit* descriptor() const { return descriptor_; }

 private:
  int ShownChoice() const;

  QRadioButton* choices_[3];
  QButtonGroup* group_;
  QLineEdit* descriptor_;
  int loaded_choice_ = -1;  // -1: no known status was loaded
  bool descriptor_changed_ = false;
};

}  // namespace quay
