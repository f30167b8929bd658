/*
 * Edits the two names and the operation of one table pair, found by the table item's position
 * under its node. User edits set one modified flag, and a commit without it changes nothing. The
 * check boxes hold the operation as a combination, which load unpacks from the target table and
 * commit packs into one word for both tables. Whether mirror is possible is worked out from the
 * node's settings and the pair's fields, at load to enable the box and again at commit, as either
 * may have changed meanwhile.
 */
#include "editor/dlg_table_match.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTreeWidgetItem>

#include "editor/char_guard.h"
#include "editor/nodesmith_dlg.h"
#include "editor/qt_text.h"
#include "editor/tree_server_file.h"
#include "server/server_file.h"
#include "shared/schema_set.h"

namespace quay {

DlgTableMatch::DlgTableMatch(const PageContext& context, QTreeWidgetItem* tableItem,
                             QWidget* parent)
    : PropertyTab(parent), context_(context), table_item_(tableItem) {
  setObjectName("dlgTableMatch");
  local_table_ = new QLineEdit(this);
  local_table_->setObjectName("localTable");
  remote_table_ = new QLineEdit(this);
  remote_table_->setObjectName("remoteTable");
  insert_ = new QCheckBox("Insert", this);
  insert_->setObjectName("insertCheck");
  update_ = new QCheckBox("Update", this);
  update_->setObjectName("updateCheck");
  mirror_ = new QCheckBox("Mirror (delete what the node no longer has)", this);
  mirror_->setObjectName("mirrorCheck");
  for (QLineEdit* field : {local_table_, remote_table_}) {
    new CharGuard(field, CharGuard::kSchemaCharacters, CharGuard::kSchemaReason,
                  context.toolkit);
    connect(field, &QLineEdit::textEdited, this, [this] { modified_ = true; });
  }
  // clicked comes from a click, not from setChecked, so loading the page or one box setting
  // another neither marks the page modified nor sets off the handlers below.
  for (QCheckBox* box : {insert_, update_, mirror_})
    connect(box, &QCheckBox::clicked, this, [this] { modified_ = true; });
  // A mirror table inserts and updates as well.
  connect(mirror_, &QCheckBox::clicked, this, [this](bool checked) {
    if (!checked) return;
    insert_->setChecked(true);
    update_->setChecked(true);
  });
  // Mirror needs both boxes, so clearing either one clears it too.
  for (QCheckBox* box : {insert_, update_}) {
    connect(box, &QCheckBox::clicked, this, [this](bool checked) {
      if (!checked) mirror_->setChecked(false);
    });
  }

  auto* operation = new QHBoxLayout;
  operation->addWidget(insert_);
  operation->addWidget(update_);
  operation->addWidget(mirror_);
  operation->addStretch(1);
  auto* form = new QFormLayout(this);
  form->addRow("Local Table", local_table_);
  form->addRow("Operation", operation);
  form->addRow("Remote Table", remote_table_);
}

bool DlgTableMatch::MirrorAllowed() const {
  const QTreeWidgetItem* node_item = table_item_->parent();
  const ServerNode* node = context_.tree.FindNode(FromQString(node_item->text(0)));
  if (node == nullptr) return false;
  // A node without a "rows" key is turned down here, as is a value that ParseNodeRows does not
  // read as changed rows.
  const auto rows = node->settings.find(u"rows");
  if (rows == node->settings.end() || ParseNodeRows(rows->second) != NodeRows::kChanges) {
    return false;
  }
  const SchemaPair* pair = context_.tree.NodeSchema(node_item);
  const int position = TreeServerFile::TablePosition(table_item_);
  // The same position indexes both lists, so it must lie within each of them.
  if (pair == nullptr || position < 0 || static_cast<size_t>(position) >= pair->targets.size() ||
      static_cast<size_t>(position) >= pair->sources.size())
    return false;
  // One key field on each side is enough; the check does not compare which fields they are.
  const auto has_key = [](const TableDef& table) {
    for (const FieldDef& field : table.fields)
      if (field.IsKey()) return true;
    return false;
  };
  return has_key(pair->targets[position]) && has_key(pair->sources[position]);
}

void DlgTableMatch::LoadFromModel() {
  const SchemaPair* pair = context_.tree.NodeSchema(table_item_->parent());
  const int position = TreeServerFile::TablePosition(table_item_);
  if (pair == nullptr || position < 0 || static_cast<size_t>(position) >= pair->targets.size() ||
      static_cast<size_t>(position) >= pair->sources.size())
    return;
  const TableDef& target = pair->targets[position];
  local_table_->setText(ToQString(target.name));
  remote_table_->setText(ToQString(pair->sources[position].name));
  const bool allowed = MirrorAllowed();
  mirror_->setEnabled(allowed);
  mirror_->setToolTip(allowed ? QString()
                              : "Mirror needs a node that sends changed rows only and key "
                                "fields in the table");
  // Mirror is shown as stored even when the box is disabled, so opening the page does not hide or
  // alter the operation.
  mirror_->setChecked(target.operation.kind() == TableOperation::Mirror);
  switch (target.operation.kind()) {
    case TableOperation::Insert:
      insert_->setChecked(true);
      break;
    case TableOperation::Update:
      update_->setChecked(true);
      break;
    case TableOperation::UpdateInsert:
    case TableOperation::Mirror:
      insert_->setChecked(true);
      update_->setChecked(true);
      break;
    // An operation outside the known four is shown as insert plus update, and marking the page
    // modified makes the next commit write update_insert.
    case TableOperation::Other:
      insert_->setChecked(true);
      update_->setChecked(true);
      modified_ = true;
      break;
  }
}

void DlgTableMatch::CommitToModel() {
  if (!modified_) return;
  SchemaPair* pair = context_.tree.NodeSchema(table_item_->parent());
  const int position = TreeServerFile::TablePosition(table_item_);
  if (pair != nullptr && position >= 0 && static_cast<size_t>(position) < pair->targets.size() &&
      static_cast<size_t>(position) < pair->sources.size()) {
    TableDef& target = pair->targets[position];
    TableDef& source = pair->sources[position];
    target.name = FromQString(local_table_->text());
    source.name = FromQString(remote_table_->text());
    const bool insert = insert_->isChecked();
    const bool update = update_->isChecked();
    // With neither box ticked there is no word to write, so both tables keep their operation,
    // though the names are still stored.
    if (insert || update) {
      // A mirror table whose node no longer allows it becomes update_insert once edited.
      const bool mirror = insert && update && mirror_->isChecked() && MirrorAllowed();
      // Tested from the fullest choice down, so the last branch is reached with Update alone:
      // insert false and update true give "update".
      const std::u16string operation = mirror           ? u"mirror"
                                       : insert && update ? u"update_insert"
                                       : insert         ? u"insert"
                                                        : u"update";
      target.operation = operation;
      source.operation = operation;
    }
    table_item_->setText(0, ToQString(target.name));
  }
  context_.window.SetSchemaChanged(table_item_->parent());
  modified_ = false;
}

}  // namespace quay
