// nodesmith [FILE]: the editor of the central site's server file and its nodes' schema files.
#include <QApplication>
#include <QStringList>
#include <QTimer>

#include "editor/nodesmith_dlg.h"
#include "editor/qt_toolkit.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Nodesmith");
  quay::QtToolkit toolkit;
  quay::NodesmithDlg window(toolkit);
  toolkit.SetParent(&window);
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() > 1) {
    // Opened once the window shows, so that a failure's message box has the window behind it.
    const QString path = arguments.at(1);
    QTimer::singleShot(0, &window, [&window, path] { window.OpenServerFile(path); });
  }
  window.exec();
  return 0;
}
