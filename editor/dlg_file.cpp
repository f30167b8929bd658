/*
 * Shows four path settings of a node in read-only fields and changes them through a file chooser.
 * Each choice replaces a pair at once, the chosen path and the one derived from it, and marks the
 * page as modified. CommitToModel then copies all four fields to the node. A new schema path is
 * also reported to the main window right away, before any commit.
 */
#include "editor/dlg_file.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/nodesmith_dlg.h"
#include "editor/toolkit.h"

namespace quay {

DlgFile::DlgFile(const PageContext& context, QTreeWidgetItem* nodeItem, QWidget* parent)
    : NodePage(context, nodeItem, parent) {
  setObjectName("dlgFile");
  // Builds one box and hands its widgets back through the reference parameters: the fields into
  // members, the button into a local needed just for its connection.
  auto group = [this](const char* title, const char* fileLabel, const char* fileName,
                      const char* relativeName, const char* buttonName, QLineEdit*& file,
                      QLineEdit*& relative, QPushButton*& button) {
    auto* box = new QGroupBox(title, this);
    auto* form = new QFormLayout(box);
    file = new QLineEdit(box);
    file->setObjectName(fileName);
    // Typing is blocked so that the path cannot drift away from the relative path derived from it.
    file->setReadOnly(true);
    button = new QPushButton("...", box);
    button->setObjectName(buttonName);
    button->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addWidget(file, 1);
    row->addWidget(button);
    form->addRow(fileLabel, row);
    relative = new QLineEdit(box);
    relative->setObjectName(relativeName);
    relative->setReadOnly(true);
    form->addRow("Ralative To Ftp", relative);
    return box;
  };
  QPushButton* schema_button;
  QPushButton* data_button;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group("Schema", "Schema File", "schemaFile", "schemaRelative",
                          "chooseSchemaButton", schema_file_, schema_relative_, schema_button));
  layout->addWidget(group("Data", "Data File", "dataFile", "dataRelative", "chooseDataButton",
                          data_file_, data_relative_, data_button));
  layout->addStretch(1);
  connect(schema_button, &QPushButton::clicked, this, &DlgFile::ChooseSchemaFile);
  connect(data_button, &QPushButton::clicked, this, &DlgFile::ChooseDataFile);
}

void DlgFile::LoadFromModel() {
  schema_file_->setText(Value(NodeKey::kSchemaFileEx));
  schema_relative_->setText(Value(NodeKey::kSchemaFile));
  data_file_->setText(Value(NodeKey::kDataFileEx));
  data_relative_->setText(Value(NodeKey::kDataFile));
}

void DlgFile::CommitToModel() {
  if (!modified_) return;
  if (ServerNode* node = Node()) {
    node->Set(NodeKey::kSchemaFileEx, FromQString(schema_file_->text()));
    node->Set(NodeKey::kSchemaFile, FromQString(schema_relative_->text()));
    node->Set(NodeKey::kDataFileEx, FromQString(data_file_->text()));
    node->Set(NodeKey::kDataFile, FromQString(data_relative_->text()));
  }
  context_.window.SetServerFileModified();
  modified_ = false;
}

// Returns false when the chooser gives no path, leaving both fields and the modified state
// untouched; true means both fields were replaced.
bool DlgFile::Choose(const QString& filter, const QString& extension, QLineEdit* path,
                     QLineEdit* relative) {
  ChooserRequest request;
  request.kind = ChooserKind::Open;
  request.filter = filter;
  request.defaultExtension = extension;
  const std::optional<QString> choice = context_.toolkit.ChooseFile(request);
  if (!choice) return false;
  // Paths keep their letters: another case names another file here.
  path->setText(*choice);
  // Derived from the new choice itself, so the two fields of a pair describe the same file.
  relative->setText(ToQString(TreeServerFile::FtpRelativePath(FromQString(*choice))));
  // Nothing listens to the read-only fields, so the page is marked here; without it CommitToModel
  // would return early.
  MarkModified();
  return true;
}

void DlgFile::ChooseSchemaFile() {
  // Reported only after an actual choice, so cancelling causes no re-read of the tables.
  if (Choose("schema file(*.shm)|*.shm||", "shm", schema_file_, schema_relative_))
    context_.window.SetSchemaPathChanged();
}

void DlgFile::ChooseDataFile() {
  Choose("data file(*.dat)|*.dat||", "dat", data_file_, data_relative_);
}

}  // namespace quay
