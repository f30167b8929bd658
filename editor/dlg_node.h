// DlgNode: the modal dialog that asks for a node name (Add Node, Rename Node).
//
// OK ends it as accepted only when the name was edited since it opened; otherwise OK counts as
// CANCEL. The name is taken as typed. User-interface thread only.
#pragma once

#include <QDialog>

class QLineEdit;

namespace quay {

class DlgNode : public QDialog {
 public:
  DlgNode(const QString& caption, const QString& name, QWidget* parent = nullptr);

  QString name() const;

 private:
  QLineEdit* name_edit_;
  bool edited_ = false;
};

}  // namespace quay
