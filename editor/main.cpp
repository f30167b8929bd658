// nodesmith [FILE]: the editor of the central site's server file and its nodes' schema files.
// `nodesmith --help` (or -h, help) prints the usage and exits without opening a window.
#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "editor/nodesmith_dlg.h"
#include "editor/qt_toolkit.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                   std::strcmp(argv[1], "help") == 0)) {
    std::printf(
        "usage: nodesmith [FILE]\n"
        "  edits the central site's server file FILE (quaycfg.app) and its nodes' schema files;\n"
        "  FTP-side paths are derived from the setting QUAY_FTP_ROOT (default /srv/ftp/)\n");
    return 0;
  }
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
