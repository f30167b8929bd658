// QtToolkit: the Toolkit of the program, on QMessageBox, QFileDialog and QDialog::exec.
//
// `parent` (may be null) becomes the parent of every window it opens. User-interface thread
// only.
#pragma once

#include <QStringList>

#include "editor/toolkit.h"

class QWidget;

namespace quay {

class QtToolkit : public Toolkit {
 public:
  explicit QtToolkit(QWidget* parent = nullptr) : parent_(parent) {}

  void SetParent(QWidget* parent) { parent_ = parent; }

  MessageAnswer ShowMessage(const QString& text, const QString& caption, MessageButtons buttons,
                            MessageIcon icon) override;
  std::optional<QString> ChooseFile(const ChooserRequest& request) override;
  int RunDialog(QDialog& dialog) override;

  // "schema file(*.shm)|*.shm||" as QFileDialog name filters: "schema file(*.shm)".
  static QStringList NameFilters(const QString& filter);

 private:
  QWidget* parent_;
};

}  // namespace quay
