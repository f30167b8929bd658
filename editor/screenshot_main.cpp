// nodesmith_screenshot OUTPUT.png: opens the main window on a small sample site, selects a table
// and saves a picture of the window, for the documentation. Run by scripts/screenshot.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <map>

#include "editor/nodesmith_dlg.h"
#include "editor/qt_text.h"
#include "editor/qt_toolkit.h"
#include "editor/tree_server_file.h"
#include "server/server_file.h"
#include "shared/utf16_file.h"

namespace {

const char16_t kSchema[] =
    u"table=sales,update_insert:sales,update_insert\r\n"
    u"field=sale_id,int,4,key,:sale_id,int,4,key,\r\n"
    u"field=shop,char,20,key,:shop_code,char,20,key,\r\n"
    u"field=amount,double,8,,:amount,double,8,,amount>0\r\n"
    u"table=stock,insert:stock,insert\r\n"
    u"field=item,varchar,50,,:item,varchar,50,,\r\n";

int WriteSampleSite(const QString& folder, QString& serverFile) {
  const std::u16string root = quay::FromQString(folder) + u"/";
  std::FILE* schema = std::fopen(quay::NativePath(root + u"north.shm").c_str(), "wb");
  if (schema == nullptr) return -1;
  const std::string bytes = std::string("\xFF\xFE", 2) + quay::EncodeUtf16Le(kSchema);
  std::fwrite(bytes.data(), 1, bytes.size(), schema);
  std::fclose(schema);

  std::map<std::u16string, quay::ServerNode> nodes;
  for (const char16_t* name : {u"harbor-north", u"harbor-south", u"inland-depot"}) {
    quay::ServerNode node;
    node.name = name;
    node.settings = {{u"ftp", u"upload::127.0.0.1:21:"}, {u"status", u"active"}};
    nodes[name] = node;
  }
  nodes[u"harbor-north"].settings[u"schemafileex"] = root + u"north.shm";
  std::u16string error;
  serverFile = folder + "/quaycfg.app";
  return quay::WriteServerFile(quay::FromQString(serverFile), u"Central office",
                               {{u"connect", u"Provider=SQLite;Data Source=central.db;"},
                                {u"logfile", u"/var/log/quay/transfer.log"}},
                               nodes, error);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: nodesmith_screenshot OUTPUT.png\n");
    return 2;
  }
  QTemporaryDir site;
  QString server_file;
  if (!site.isValid() || WriteSampleSite(site.path(), server_file) != 0) {
    std::fprintf(stderr, "nodesmith_screenshot: cannot write the sample site\n");
    return 1;
  }
  quay::QtToolkit toolkit;
  quay::NodesmithDlg window(toolkit);
  toolkit.SetParent(&window);
  window.OpenServerFile(server_file);
  quay::TreeServerFile& tree = window.tree();
  QTreeWidgetItem* north = tree.topLevelItem(0)->child(0);
  north->setExpanded(true);
  tree.setCurrentItem(north->child(0));
  window.tabs().setCurrentIndex(0);
  window.show();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  if (!window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "nodesmith_screenshot: cannot save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
