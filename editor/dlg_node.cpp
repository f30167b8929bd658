/*
 * Asks for a name in a small dialog and lets the caller read it back through name(); whether the
 * user edited the text decides how OK ends the dialog.
 */
#include "editor/dlg_node.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quay {

DlgNode::DlgNode(const QString& caption, const QString& name, QWidget* parent) : QDialog(parent) {
  setObjectName("dlgNode");
  setWindowTitle(caption);
  auto* label = new QLabel("Node Name", this);
  name_edit_ = new QLineEdit(name, this);
  name_edit_->setObjectName("nodeName");
  label->setBuddy(name_edit_);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("okButton");
  ok->setDefault(true);
  auto* cancel = new QPushButton("CANCEL", this);
  cancel->setObjectName("cancelButton");

  auto* field = new QHBoxLayout;
  field->addWidget(label);
  field->addWidget(name_edit_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(field);
  layout->addLayout(buttons);

  // The name passed in does not count, as textEdited reports only edits by the user. Typing a
  // letter and deleting it again does count.
  connect(name_edit_, &QLineEdit::textEdited, this, [this] { edited_ = true; });
  // Rejecting spares the caller from handling an OK that left the name alone.
  connect(ok, &QPushButton::clicked, this, [this] {
    if (edited_)
      accept();
    else
      reject();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString DlgNode::name() const { return name_edit_->text(); }

}  // namespace quay
