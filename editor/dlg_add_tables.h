// DlgAddTables: the modal dialog of "Add tables from database…" on a node: the tables and
// views of the node's own database, read through the node's connection string, each with its
// columns and the schema field that would carry each column. The user ticks tables and fields;
// each ticked table becomes a new pair of the node's schema whose two halves are equal. The
// import stores a table only when both halves carry the same name, so the user edits fields
// and the operation afterwards on the table pages, not the table names.
//
// A table or column that no schema line can carry is shown greyed with the reason as its tool
// tip. The dialog copies what it shows; the tree and the toolkit outlive it. User-interface
// thread only.
#pragma once

#include <QDialog>
#include <vector>

#include "shared/db/schema_discovery.h"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quay {

class Toolkit;
class TreeServerFile;

class DlgAddTables : public QDialog {
 public:
  // `present`: the source tables the node's schema already has, marked in the list and not
  // tickable (letter case aside).
  DlgAddTables(std::vector<DiscoveredTable> tables, const std::vector<std::u16string>& present,
               QWidget* parent = nullptr);

  // The whole command for `nodeItem`: reads its database (a message box when the node has no
  // connection string or the database cannot be read), runs the dialog and appends a pair per
  // ticked table. Returns whether pairs were added.
  static bool Run(TreeServerFile& tree, QTreeWidgetItem* nodeItem, Toolkit& toolkit,
                  QWidget* parent);

  // The ticked tables with their ticked fields, in list order; a table without a ticked field
  // is left out.
  std::vector<TableDef> ChosenTables() const;

  QTreeWidget* list() const { return list_; }
  QPushButton* OkButton() const { return ok_; }

 private:
  void UpdateOk();

  std::vector<DiscoveredTable> tables_;
  QTreeWidget* list_;
  QPushButton* ok_;
};

}  // namespace quay
