// AboutBox: the modal box that names the program and its version. User-interface thread only.
#pragma once

#include <QDialog>

namespace quay {

class AboutBox : public QDialog {
 public:
  explicit AboutBox(QWidget* parent = nullptr);
};

}  // namespace quay
