/*
 * Offers the tables of a node's database as a tree of check boxes and adds the ticked ones to the
 * node's schema. Run drives it: it takes the connection string from the node, lists the tables,
 * collects the names the schema has, shows the dialog and appends the result to the tree. The tree
 * is not changed before the dialog has been accepted. A row keeps the index of its table, and the
 * choice is read back from the check boxes, which are the only record of it.
 */
#include "editor/dlg_add_tables.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "editor/qt_text.h"
#include "editor/toolkit.h"
#include "editor/tree_server_file.h"
#include "shared/db/db_error.h"
#include "shared/text.h"

namespace quay {

namespace {

const char kCaption[] = "Add tables from database";
const char kInSchemaTip[] =
    "The node's schema has this table already: edit its pair on the table pages.";

// A char key of length 20 gives "char,20,key", an int of length 4 outside the key "int,4".
QString SchemaFieldText(const FieldDef& f) {
  return ToQString(f.type + u"," + DecimalText(f.length) + (f.IsKey() ? u",key" : u""));
}

// Whether the node's schema has a pair for `table` already. SQLite matches table names without
// regard to letter case, and PostgreSQL's upper-case names cannot be carried anyway.
bool InSchema(const std::u16string& table, const std::vector<std::u16string>& present) {
  const QString name = ToQString(table);
  return std::any_of(present.begin(), present.end(), [&](const std::u16string& source) {
    return name.compare(ToQString(source), Qt::CaseInsensitive) == 0;
  });
}

}  // namespace

DlgAddTables::DlgAddTables(std::vector<DiscoveredTable> tables,
                           const std::vector<std::u16string>& present, QWidget* parent)
    : QDialog(parent), tables_(std::move(tables)) {
  setObjectName("dlgAddTables");
  setWindowTitle(kCaption);

  // The import stores a table only when both halves of its pair carry the same name, so the
  // hint must not invite renaming one half.
  auto* hint = new QLabel(
      "Tick the tables and fields to add. Each becomes a table pair named as the node's table "
      "on both sides; keep the two names equal, since a pair whose names differ is not "
      "imported. Edit the fields and the operation afterwards on the table pages.",
      this);
  hint->setObjectName("hintLabel");
  hint->setWordWrap(true);

  list_ = new QTreeWidget(this);
  list_->setObjectName("tableList");
  list_->setColumnCount(3);
  list_->setHeaderLabels({"table / field", "type in the database", "schema field"});
  list_->setRootIsDecorated(true);
  list_->setUniformRowHeights(true);
  for (size_t i = 0; i < tables_.size(); ++i) {
    const DiscoveredTable& table = tables_[i];
    const bool inSchema = InSchema(table.name, present);
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, ToQString(table.name));
    item->setText(1, table.view ? "view" : "table");
    QString operation = ToQString(table.Proposal().operation);
    if (inSchema) operation += " (already in the schema)";
    item->setText(2, operation);
    // The row's index in tables_, by which ChosenTables finds the table again; the shown name
    // plays no part in that.
    item->setData(0, Qt::UserRole, static_cast<int>(i));
    // A table the schema has already gets no check box: a second pair of it would store its
    // rows twice.
    if (!table.problem.empty() || inSchema) {
      item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
      item->setToolTip(0, !table.problem.empty() ? ToQString(table.problem) : kInSchemaTip);
    } else {
      // With auto-tristate a tick on the table ticks its fields, and the row shows a partial tick
      // while only some of them are ticked.
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
      item->setCheckState(0, Qt::Unchecked);
    }
    for (const DiscoveredColumn& column : table.columns) {
      auto* child = new QTreeWidgetItem(item);
      child->setText(0, ToQString(column.name));
      child->setText(1, ToQString(column.declaredType));
      if (!column.problem.empty() || !table.problem.empty()) {
        child->setFlags(child->flags() & ~Qt::ItemIsEnabled);
        child->setText(2, "not carried");
        // The column's own reason comes first; a column that is fine by itself shows why its table
        // cannot be carried.
        child->setToolTip(0, ToQString(column.problem.empty() ? table.problem : column.problem));
        continue;
      }
      child->setText(2, SchemaFieldText(column.field));
      // The fields of a table in the schema can still be read but get no check box, so a tick on
      // their row cannot reach them.
      if (inSchema) {
        child->setFlags(child->flags() & ~Qt::ItemIsEnabled);
        continue;
      }
      child->setFlags(child->flags() | Qt::ItemIsUserCheckable);
      child->setCheckState(0, Qt::Unchecked);
    }
  }
  list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("okButton");
  ok_->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cancelButton");
  // Otherwise Cancel would become the default button when it has the focus, and Enter would press
  // it.
  cancel->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(hint);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  resize(560, 400);

  // Connected only after the list is filled: the handler uses ok_, and filling would run it for
  // each change of an item. The direct call below then sets the first state, with OK disabled as
  // nothing is ticked.
  connect(list_, &QTreeWidget::itemChanged, this, &DlgAddTables::UpdateOk);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  UpdateOk();
}

// Reads the fields and not the table row, whose state only sums them up: with two of three fields
// ticked, the table is proposed with those two.
std::vector<TableDef> DlgAddTables::ChosenTables() const {
  std::vector<TableDef> out;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list_->topLevelItem(i);
    std::vector<std::u16string> fields;
    for (int c = 0; c < item->childCount(); ++c) {
      const QTreeWidgetItem* child = item->child(c);
      if (child->data(0, Qt::CheckStateRole).isValid() && child->checkState(0) == Qt::Checked)
        fields.push_back(FromQString(child->text(0)));
    }
    if (fields.empty()) continue;
    const auto index = static_cast<size_t>(item->data(0, Qt::UserRole).toInt());
    out.push_back(tables_[index].Proposal(fields));
  }
  return out;
}

// Reads the whole list at each change, so OK is enabled exactly when ChosenTables would return
// something.
void DlgAddTables::UpdateOk() { ok_->setEnabled(!ChosenTables().empty()); }

// Each obstacle ends in one message and false before a dialog exists: no connection string, a
// database error, no tables.
bool DlgAddTables::Run(TreeServerFile& tree, QTreeWidgetItem* nodeItem, Toolkit& toolkit,
                       QWidget* parent) {
  const ServerNode* node = tree.FindNode(FromQString(nodeItem->text(0)));
  std::u16string connect;
  // A node that is not found is treated as one without a connection string.
  if (node != nullptr) {
    const auto it = node->settings.find(u"connect");
    if (it != node->settings.end()) connect = it->second;
  }
  if (connect.empty()) {
    toolkit.ShowMessage("The node has no connection string: fill in \"Remote DB INFO\" first",
                        kCaption, MessageButtons::Ok, MessageIcon::None);
    return false;
  }
  std::vector<DiscoveredTable> tables;
  try {
    tables = SchemaDiscovery::ListTables(connect);
  } catch (const DbError& e) {
    toolkit.ShowMessage(ToQString(e.Report()), "failed", MessageButtons::Ok, MessageIcon::None);
    return false;
  }
  if (tables.empty()) {
    toolkit.ShowMessage("The node's database holds no table or view", kCaption,
                        MessageButtons::Ok, MessageIcon::None);
    return false;
  }
  std::vector<std::u16string> present;
  if (const SchemaPair* pair = tree.NodeSchema(nodeItem))
    for (const TableDef& source : pair->sources) present.push_back(source.name);

  DlgAddTables dialog(std::move(tables), present, parent);
  if (toolkit.RunDialog(dialog) != QDialog::Accepted) return false;
  const std::vector<TableDef> chosen = dialog.ChosenTables();
  for (const TableDef& table : chosen) tree.AddTablePair(nodeItem, table, table);
  return !chosen.empty();
}

}  // namespace quay
