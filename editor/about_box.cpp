/*
 * Builds the box from an icon, a text and one button in a single row; the dialog owns these child
 * widgets, and a click on the button closes it as accepted.
 */
#include "editor/about_box.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace quay {

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName("aboutBox");
  setWindowTitle(QString::fromUtf8("关于 Nodesmith"));
  auto* icon = new QLabel(this);
  icon->setObjectName("aboutIcon");
  const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  // When the application has set no window icon, the style's standard computer icon fills the
  // place.
  QIcon program_icon = QApplication::windowIcon();
  if (program_icon.isNull()) program_icon = style()->standardIcon(QStyle::SP_ComputerIcon);
  icon->setPixmap(program_icon.pixmap(size, size));
  auto* text = new QLabel(QString::fromUtf8("Nodesmith 1.0 版"), this);
  text->setObjectName("aboutText");
  auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
  ok->setObjectName("okButton");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  // Stretch 1 hands spare width to the text, not to the icon or button.
  row->addWidget(text, 1);
  row->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
}

}  // namespace quay
