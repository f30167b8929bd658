// nodesmith_screenshot OUTPUT.png: opens the main window on a small sample site, selects a table
// and saves a picture of the window, for the documentation. Run by scripts/screenshot.
// nodesmith_screenshot --add-tables OUTPUT.png: the "Add tables from database" dialog on a
// small sample database, with a table and some fields ticked.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "editor/dlg_add_tables.h"
#include "editor/nodesmith_dlg.h"
#include "editor/qt_text.h"
#include "editor/qt_toolkit.h"
#include "editor/tree_server_file.h"
#include "server/server_file.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/db/schema_discovery.h"
#include "shared/utf16_file.h"

namespace {

// The colon parts the two halves of each line, and the field lines belong to the table line above
// them. A field half holds name, type, length, key mark and condition, so shop is called shop_code
// in the second half and only the second half of amount has a condition.
const char16_t kSchema[] =
    u"table=sales,update_insert:sales,update_insert\r\n"
    u"field=sale_id,int,4,key,:sale_id,int,4,key,\r\n"
    u"field=shop,char,20,key,:shop_code,char,20,key,\r\n"
    u"field=amount,double,8,,:amount,double,8,,amount>0\r\n"
    u"table=stock,insert:stock,insert\r\n"
    u"field=item,varchar,50,,:item,varchar,50,,\r\n";

// Writes the schema first and the server file that refers to it second. Returns -1 when the schema
// cannot be opened, otherwise the result of WriteServerFile, where the caller takes 0 as success;
// serverFile is set only once the schema is written.
int WriteSampleSite(const QString& folder, QString& serverFile) {
  const std::u16string root = quay::FromQString(folder) + u"/";
  std::FILE* schema = std::fopen(quay::NativePath(root + u"north.shm").c_str(), "wb");
  if (schema == nullptr) return -1;
  // The two bytes are the UTF-16 little-endian byte order mark; EncodeUtf16Le supplies the text
  // that follows it.
  const std::string bytes = std::string("\xFF\xFE", 2) + quay::EncodeUtf16Le(kSchema);
  std::fwrite(bytes.data(), 1, bytes.size(), schema);
  std::fclose(schema);

  // The map keeps the names sorted, so harbor-north comes first; main counts on finding it as the
  // first child of the root.
  std::map<std::u16string, quay::ServerNode> nodes;
  for (const char16_t* name : {u"harbor-north", u"harbor-south", u"inland-depot"}) {
    quay::ServerNode node;
    node.name = name;
    node.settings = {{u"ftp", u"upload::127.0.0.1:21:"}, {u"status", u"active"}};
    nodes[name] = node;
  }
  // Only this node gets a schema file. main selects a table below it, so the path must name the
  // file written above.
  nodes[u"harbor-north"].Set(quay::NodeKey::kSchemaFileEx, root + u"north.shm");
  std::u16string error;
  serverFile = folder + "/quaycfg.app";
  return quay::WriteServerFile(quay::FromQString(serverFile), u"Central office",
                               {{u"connect", u"Provider=SQLite;Data Source=central.db;"},
                                {u"logfile", u"/var/log/quay/transfer.log"}},
                               nodes, error);
}

// A node's database as a shop would have it; the picture shows what discovery proposes.
int DrawAddTables(const QString& folder, const char* output) {
  const std::u16string file = quay::FromQString(folder) + u"/node.db";
  std::FILE* create = std::fopen(quay::NativePath(file).c_str(), "wb");
  if (create == nullptr) return 1;
  std::fclose(create);  // an empty file is an empty SQLite database
  std::vector<quay::DiscoveredTable> tables;
  try {
    const std::u16string connect = u"Provider=SQLite;Data Source=" + file + u";";
    quay::Connection c;
    c.Open(connect);
    c.Execute(u"CREATE TABLE sales (sale_id INTEGER, shop_code CHAR(20), amount DOUBLE, "
              u"sold_at DATETIME, PRIMARY KEY (sale_id, shop_code))");
    c.Execute(u"CREATE TABLE stock (item VARCHAR(50), qty INTEGER, \"last count\" DATETIME)");
    c.Execute(u"CREATE TABLE customers (customer_id INTEGER PRIMARY KEY, name TEXT, photo BLOB)");
    // Closed before discovery, which is given the connection string and not this connection.
    c.Close();
    tables = quay::SchemaDiscovery::ListTables(connect);
  } catch (const quay::DbError& e) {
    std::fprintf(stderr, "nodesmith_screenshot: %s\n", e.what());
    return 1;
  }
  quay::DlgAddTables dialog(std::move(tables), {u"sales"});
  QTreeWidget* list = dialog.list();
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* table = list->topLevelItem(i);
    table->setExpanded(table->text(0) != "customers");
    // A tick on the table's own row for sales, but only on the first field row for stock, so the
    // picture shows both ways of choosing. The dialog must react to these ticks as it does to a
    // user's.
    if (table->text(0) == "sales") table->setCheckState(0, Qt::Checked);
    if (table->text(0) == "stock") table->child(0)->setCheckState(0, Qt::Checked);
  }
  dialog.show();
  // The program never enters app.exec(), so the events for showing, layout and painting are run by
  // hand. Handling one event can post others, hence several rounds before the picture is taken.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  if (!dialog.grab().save(QString::fromLocal8Bit(output), "PNG")) {
    std::fprintf(stderr, "nodesmith_screenshot: cannot save %s\n", output);
    return 1;
  }
  return 0;
}

}  // namespace

// Exit code 0 means the picture was saved, 1 that a step failed and 2 that the arguments were
// wrong.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc == 3 && std::string(argv[1]) == "--add-tables") {
    // The folder is deleted when this block is left, which is after DrawAddTables has returned and
    // its dialog is gone.
    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    return DrawAddTables(folder.path(), argv[2]);
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: nodesmith_screenshot [--add-tables] OUTPUT.png\n");
    return 2;
  }
  // Declared before the window, so it is destroyed after it and the sample files last as long as
  // the window does.
  QTemporaryDir site;
  QString server_file;
  if (!site.isValid() || WriteSampleSite(site.path(), server_file) != 0) {
    std::fprintf(stderr, "nodesmith_screenshot: cannot write the sample site\n");
    return 1;
  }
  quay::QtToolkit toolkit;
  quay::NodesmithDlg window(toolkit);
  // Done in a second step because the window needs the toolkit for its construction, while the
  // toolkit can take the window as parent only once it exists.
  toolkit.SetParent(&window);
  window.OpenServerFile(server_file);
  quay::TreeServerFile& tree = window.tree();
  QTreeWidgetItem* north = tree.topLevelItem(0)->child(0);
  north->setExpanded(true);
  // Selecting the table creates its pages, so the tab is chosen afterwards; pages of an earlier
  // selection would be gone by then.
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
