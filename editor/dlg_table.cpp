/*
 * Shows a table's fields as rows of text and turns the rows back into field definitions on commit.
 * Of the two partnered pages the local one loads and writes for both, and a commit on either page
 * ends up there. The tables are looked up afresh in the tree by the table item's position, so no
 * pointer into the pair is kept. Deletions hit the same row number in both lists, because rows are
 * matched by position alone.
 */
#include "editor/dlg_table.h"

#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QVBoxLayout>
#include <algorithm>

#include "editor/dlg_field.h"
#include "editor/nodesmith_dlg.h"
#include "editor/qt_text.h"
#include "editor/toolkit.h"
#include "editor/tree_server_file.h"
#include "shared/schema_set.h"
#include "shared/string_helpers.h"
#include "shared/text.h"

namespace quay {

namespace {
// Column shares of the list's width, out of 24.
constexpr int kShares[] = {6, 4, 4, 4, 6};
}  // namespace

DlgTable::DlgTable(const PageContext& context, Side side, QTreeWidgetItem* tableItem,
                   QWidget* parent)
    : PropertyTab(parent), context_(context), side_(side), table_item_(tableItem) {
  setObjectName(side == Side::Local ? "dlgTableLocal" : "dlgTableRemote");
  list_ = new QTreeWidget(this);
  list_->setObjectName("fieldList");
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setAllColumnsShowFocus(true);
  list_->setColumnCount(5);
  list_->setHeaderLabels({"field name", "type", "length", "is key", "conditional"});
  for (int column = 1; column < 5; ++column)
    list_->headerItem()->setTextAlignment(column, Qt::AlignCenter);
  list_->header()->setStretchLastSection(false);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    std::unique_ptr<QMenu> menu = PrepareFieldMenu(pos);
    if (menu) menu->exec(list_->viewport()->mapToGlobal(pos));
  });
  list_->viewport()->installEventFilter(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
}

bool DlgTable::eventFilter(QObject* watched, QEvent* event) {
  // The viewport's own size, not the page's: a page that is hidden while it is built gets its
  // list laid out only when it is first shown.
  if (watched == list_->viewport() && event->type() == QEvent::Resize) FitColumns();
  return PropertyTab::eventFilter(watched, event);
}

void DlgTable::FitColumns() {
  // The shares add up to 24: a viewport 480 pixels wide gives 120, 80, 80, 80 and 120. A column
  // whose content needs more takes that instead, so the sum can exceed the viewport.
  const int width = list_->viewport()->width();
  // QTreeView redeclares sizeHintForColumn as protected; the call goes through the base class,
  // where it is public.
  const QAbstractItemView* view = list_;
  for (int column = 0; column < 5; ++column) {
    const int content =
        std::max(list_->header()->sectionSizeHint(column), view->sizeHintForColumn(column));
    list_->setColumnWidth(column, std::max(width * kShares[column] / 24, content));
  }
}

SchemaPair* DlgTable::Pair() const { return context_.tree.NodeSchema(table_item_->parent()); }

// Null when the node has no schema, the item has no position or the position lies past the end of
// that side's list. The pointer leads into the pair's own storage, so it must not be held while
// tables are added or removed.
TableDef* DlgTable::Table(Side side) const {
  SchemaPair* pair = Pair();
  const int position = TreeServerFile::TablePosition(table_item_);
  if (pair == nullptr || position < 0) return nullptr;
  auto& tables = side == Side::Local ? pair->targets : pair->sources;
  return static_cast<size_t>(position) < tables.size() ? &tables[position] : nullptr;
}

void DlgTable::SetRow(QTreeWidgetItem* row, const FieldDef& field) {
  row->setText(0, ToQString(field.name));
  row->setText(1, ToQString(field.type));
  row->setText(2, QString::number(field.length));
  row->setText(3, field.IsKey() ? "yes" : "");
  row->setText(4, ToQString(field.condition));
  for (int column = 1; column < 5; ++column) row->setTextAlignment(column, Qt::AlignCenter);
}

// Reads the cells in the order SetRow writes them. A key field comes back with the flag "key",
// since the cell holds just "yes" or nothing.
FieldDef DlgTable::RowField(const QTreeWidgetItem* row) {
  FieldDef field;
  field.name = FromQString(row->text(0));
  field.type = FromQString(row->text(1));
  field.length = ParseDecimal(FromQString(row->text(2)));
  field.keyFlag = row->text(3) == "yes" ? u"key" : u"";
  field.condition = FromQString(row->text(4));
  return field;
}

void DlgTable::AddRow(const FieldDef& field) {
  auto* row = new QTreeWidgetItem;
  SetRow(row, field);
  list_->addTopLevelItem(row);
  FitColumns();
  modified_ = true;
}

void DlgTable::LoadFromModel() {
  // The local page fills both lists; the remote page was created first and waits for it.
  if (side_ != Side::Local || partner_ == nullptr) return;
  const TableDef* target = Table(Side::Local);
  const TableDef* source = Table(Side::Remote);
  if (target == nullptr || source == nullptr) return;
  for (size_t i = 0; i < target->fields.size(); ++i) {
    AddRow(target->fields[i]);
    // A source with fewer fields gets blank rows: with 3 target and 2 source fields, row 2 of the
    // remote list is an empty FieldDef. This keeps the lists equally long.
    partner_->AddRow(i < source->fields.size() ? source->fields[i] : FieldDef{});
  }
}

void DlgTable::CommitToModel() {
  // A change on either page counts, since both lists are written together; CommitBoth then clears
  // both flags.
  if (!modified_ && (partner_ == nullptr || !partner_->modified_)) return;
  if (side_ == Side::Local)
    CommitBoth();
  else if (partner_ != nullptr)
    partner_->CommitBoth();
}

void DlgTable::CommitBoth() {
  TableDef* target = Table(Side::Local);
  TableDef* source = Table(Side::Remote);
  if (target != nullptr && source != nullptr && partner_ != nullptr) {
    // Both field lists are rebuilt from the rows, so the order on screen becomes the order in the
    // tables.
    target->fields.clear();
    source->fields.clear();
    QTreeWidget* remote = partner_->list_;
    for (int r = 0; r < list_->topLevelItemCount() && r < remote->topLevelItemCount(); ++r) {
      target->fields.push_back(RowField(list_->topLevelItem(r)));
      source->fields.push_back(RowField(remote->topLevelItem(r)));
    }
  }
  context_.window.SetSchemaChanged(table_item_->parent());
  modified_ = false;
  if (partner_ != nullptr) partner_->modified_ = false;
}

std::unique_ptr<QMenu> DlgTable::PrepareFieldMenu(const QPoint& pos) {
  if (!list_->viewport()->rect().contains(pos)) return nullptr;
  // Kept for OnModifyField, which edits the row under the request.
  menu_row_ = list_->itemAt(pos);
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  const bool on_row = menu_row_ != nullptr;
  QTreeWidgetItem* first = list_->topLevelItem(0);
  // Row 0 can be modified only when it is selected itself: with row 2 selected and the point on
  // row 0, Modify stays disabled.
  const bool first_unselected_under_point =
      on_row && menu_row_ == first && !first->isSelected();
  // The caller owns the menu; it may outlive the page.
  auto menu = std::make_unique<QMenu>("field");
  menu->setObjectName("fieldMenu");
  QAction* add = menu->addAction("Add Field", this, &DlgTable::OnAddField);
  add->setObjectName("actionAddField");
  QAction* modify = menu->addAction("Modify Field", this, &DlgTable::OnModifyField);
  modify->setObjectName("actionModifyField");
  modify->setEnabled(on_row && selected.size() == 1 && !first_unselected_under_point);
  QAction* remove = menu->addAction("Delete Field", this, &DlgTable::OnDeleteField);
  remove->setObjectName("actionDeleteField");
  remove->setEnabled(on_row);
  return menu;
}

void DlgTable::OnAddField() {
  DlgField dialog(*this, context_.toolkit, nullptr, this);
  context_.toolkit.RunDialog(dialog);
}

void DlgTable::OnModifyField() {
  if (menu_row_ == nullptr) return;
  DlgField dialog(*this, context_.toolkit, menu_row_, this);
  if (context_.toolkit.RunDialog(dialog) == QDialog::Accepted) modified_ = true;
}

void DlgTable::OnDeleteField() {
  // Counts down so that taking a row leaves the numbers of the rows still to be visited unchanged:
  // with rows 1 and 3 selected, 3 goes first and 1 is still 1.
  for (int r = list_->topLevelItemCount() - 1; r >= 0; --r) {
    if (!list_->topLevelItem(r)->isSelected()) continue;
    // The row is about to be deleted, and OnModifyField must not find a pointer to it.
    if (menu_row_ == list_->topLevelItem(r)) menu_row_ = nullptr;
    delete list_->takeTopLevelItem(r);
    if (partner_ != nullptr && r < partner_->list_->topLevelItemCount())
      delete partner_->list_->takeTopLevelItem(r);
  }
  modified_ = true;
}

}  // namespace quay
