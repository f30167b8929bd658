// DlgTableMatch: the page of a pair's two table names and its transfer operation ("Insert"
// and "Update" check boxes: insert, update, update_insert; "Mirror" adds the deletes: mirror).
// Mirror is offered only where it can work: a node that sends changed rows only (rows=changes)
// and a pair with key fields on both sides. Committing a new local name also renames the table
// item. The node's SchemaPair and the table item outlive the page.
// User-interface thread only.
#pragma once

#include "editor/page_context.h"
#include "editor/property_tab.h"

class QCheckBox;
class QLineEdit;
class QTreeWidgetItem;

namespace quay {

class DlgTableMatch : public PropertyTab {
 public:
  DlgTableMatch(const PageContext& context, QTreeWidgetItem* tableItem, QWidget* parent = nullptr);

  void CommitToModel() override;
  void LoadFromModel() override;
  bool IsModified() const override { return modified_; }

  QLineEdit* LocalTable() const { return local_table_; }
  QLineEdit* RemoteTable() const { return remote_table_; }
  QCheckBox* insert() const { return insert_; }
  QCheckBox* update() const { return update_; }
  QCheckBox* mirror() const { return mirror_; }

 private:
  // Whether the pair's node and fields allow mirror (see above).
  bool MirrorAllowed() const;

  PageContext context_;
  QTreeWidgetItem* table_item_;
  QLineEdit* local_table_;
  QLineEdit* remote_table_;
  QCheckBox* insert_;
  QCheckBox* update_;
  QCheckBox* mirror_;
  bool modified_ = false;
};

}  // namespace quay
