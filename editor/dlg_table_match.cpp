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
  for (QLineEdit* field : {local_table_, remote_table_}) {
    new CharGuard(field, CharGuard::kSchemaCharacters, CharGuard::kSchemaReason,
                  context.toolkit);
    connect(field, &QLineEdit::textEdited, this, [this] { modified_ = true; });
  }
  for (QCheckBox* box : {insert_, update_})
    connect(box, &QCheckBox::clicked, this, [this] { modified_ = true; });

  auto* operation = new QHBoxLayout;
  operation->addWidget(insert_);
  operation->addWidget(update_);
  operation->addStretch(1);
  auto* form = new QFormLayout(this);
  form->addRow("Local Table", local_table_);
  form->addRow("Operation", operation);
  form->addRow("Remote Table", remote_table_);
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
    if (insert || update) {
      const std::u16string operation = insert && update ? u"update_insert"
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
