// DlgStatus: the page of a node's status ("active", "forbidden", or "test" behind a hidden
// button), descriptor and rows (every row, or changed rows only). A node without a known
// status or without a descriptor counts as changed, so that its next commit writes both; a
// node without a "rows" key keeps none until a choice is made. User-interface thread only.
#pragma once

#include "editor/node_page.h"

class QButtonGroup;
class QComboBox;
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
  QComboBox* rows() const { return rows_; }

 private:
  int ShownChoice() const;

  QRadioButton* choices_[3];
  QButtonGroup* group_;
  QLineEdit* descriptor_;
  QComboBox* rows_;
  int loaded_choice_ = -1;  // -1: no known status was loaded
  bool descriptor_changed_ = false;
  bool rows_changed_ = false;
};

}  // namespace quay
