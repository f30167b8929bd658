// DlgTable: the page that lists the fields of one table of a pair, the local (target) or the
// remote (source) table, as a report list with five columns.
//
// The two table pages of a pair are partners: their lists always have the same number of rows,
// row r of each describing field r of its table. The local page loads both lists and commits
// both tables. Rows are added through the field dialog (DlgField) and removed with the context
// menu. The node's SchemaPair lives on the node item, which outlives the page.
// User-interface thread only.
#pragma once

#include <QTreeWidget>
#include <memory>

#include "editor/page_context.h"
#include "editor/property_tab.h"
#include "shared/field_def.h"

class QMenu;

namespace quay {

struct SchemaPair;
struct TableDef;

class DlgTable : public PropertyTab {
 public:
  enum class Side { Local, Remote };

  DlgTable(const PageContext& context, Side side, QTreeWidgetItem* tableItem,
           QWidget* parent = nullptr);

  void SetPartner(DlgTable* partner) { partner_ = partner; }
  DlgTable* partner() const { return partner_; }
  Side side() const { return side_; }

  void CommitToModel() override;
  void LoadFromModel() override;
  bool IsModified() const override { return modified_; }

  // Appends a row for `field` to this page's list.
  void AddRow(const FieldDef& field);
  // The field described by `row` of the list.
  static FieldDef RowField(const QTreeWidgetItem* row);
  static void SetRow(QTreeWidgetItem* row, const FieldDef& field);

  // The field list's context menu for a request at `pos` (viewport coordinates); null when the
  // point lies outside the list.
  std::unique_ptr<QMenu> PrepareFieldMenu(const QPoint& pos);
  void OnAddField();
  void OnModifyField();
  void OnDeleteField();

  QTreeWidget* list() const { return list_; }
  void MarkModified() { modified_ = true; }

  // Gives each column its share of the list's width, or the width of its heading and rows when
  // that is more. Runs whenever the list's viewport changes size and after rows were added or
  // changed.
  void FitColumns();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SchemaPair* Pair() const;
  TableDef* Table(Side side) const;
  void CommitBoth();

  PageContext context_;
  Side side_;
  QTreeWidgetItem* table_item_;
  DlgTable* partner_ = nullptr;
  QTreeWidget* list_;
  QTreeWidgetItem* menu_row_ = nullptr;  // the row under the last context-menu request
  bool modified_ = false;
};

}  // namespace quay
