// A site set up entirely through Nodesmith's pages serves a real transfer: the server component
// reads the server file and the schema the editor wrote, the client control downloads the
// schema over FTP and uploads its rows, and the import stores them in the central database.
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "client/ferrylink_ctrl.h"
#include "editor/connection_fields.h"
#include "editor/dlg_database_info.h"
#include "editor/dlg_field.h"
#include "editor/dlg_file.h"
#include "editor/dlg_ftp_server.h"
#include "editor/dlg_log.h"
#include "editor/dlg_remote_db.h"
#include "editor/dlg_status.h"
#include "editor/dlg_table.h"
#include "editor/dlg_table_match.h"
#include "editor/editor_test_support.h"
#include "editor/nodesmith_dlg.h"
#include "editor/qt_text.h"
#include "editor/scripted_toolkit.h"
#include "editor/tree_server_file.h"
#include "server/harborgate.h"
#include "shared/db/connection.h"
#include "shared/db/recordset.h"

using namespace quay;
using namespace quay::editor_test;

namespace {

// Goes through key events because pages notice edits by textEdited, which setText does not send.
// The old text is deleted first, so the new text replaces it instead of extending it.
void Type(QLineEdit* field, const QString& text) {
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Delete);
  QTest::keyClicks(field, text);
}

// An SQLite database file with the table orders(order_id, note).
QString MakeDatabase(const QString& path, const std::vector<std::u16string>& inserts) {
  // An empty file is a valid empty SQLite database, so the connection finds an existing file and
  // starts without tables.
  WriteBytes(path, "");
  const QString connect = "Provider=SQLite;Data Source=" + path + ";";
  Connection db;
  db.Open(FromQString(connect));
  db.Execute(u"CREATE TABLE orders (order_id INTEGER, note VARCHAR(20))");
  for (const auto& insert : inserts) db.Execute(insert);
  db.Close();
  return connect;
}

}  // namespace

class EditorTransferTest : public QObject {
  Q_OBJECT

 private:
  // Finds a page by type among those the window shows for the current item, so the item must be
  // selected first. It ends the run when there is none; callers use the result unchecked.
  template <typename Page>
  Page* PageOf(NodesmithDlg& dlg) {
    for (PropertyTab* page : dlg.pages())
      if (auto* found = dynamic_cast<Page*>(page)) return found;
    qFatal("page not shown");
  }

 private slots:
  void aSiteSetUpInTheEditorTransfersRows() {
    const QString ftp = qEnvironmentVariable("QUAY_TEST_FTP");
    const QString ftp_root = qEnvironmentVariable("QUAY_TEST_FTP_ROOT");
    if (ftp.isEmpty() || ftp_root.isEmpty()) {
      // On a CI run a missing server is a failure, so the transfer cannot drop out of the run
      // unnoticed; elsewhere the test is skipped.
      if (qEnvironmentVariable("CI") == "true") QFAIL("QUAY_TEST_FTP is not set");
      QSKIP("no FTP server (run under scripts/with-test-servers)");
    }
    // The trailing colon makes a fifth, empty part; parts 0 to 3 are used, hence the minimum of
    // four.
    const QStringList account = ftp.split(':');  // user:password:server:port:
    QVERIFY(account.size() >= 4);

    QTemporaryDir site;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(site.path()));  // the server reads ./quaycfg.app
    const QString remote = QString("nodesmith-%1").arg(::getpid());
    QDir(ftp_root).mkpath(remote);
    qputenv("QUAY_FTP_ROOT", ftp_root.toUtf8());

    const QString central = MakeDatabase(site.filePath("central.db"), {});
    // The node starts with two rows and the central table with none, so rows found there at the
    // end came through the transfer.
    MakeDatabase(
        site.filePath("node.db"),
        {u"INSERT INTO orders VALUES (1, 'first')", u"INSERT INTO orders VALUES (2, 'second')"});
    std::u16string error;
    QCOMPARE(WriteServerFile(FromQString(site.filePath("quaycfg.app")), u"central", {}, {}, error),
             0);

    ScriptedToolkit toolkit;
    NodesmithDlg dlg(toolkit);
    dlg.OpenServerFile(site.filePath("quaycfg.app"));
    TreeServerFile& tree = dlg.tree();
    QTreeWidgetItem* root = tree.topLevelItem(0);

    // The application: central database and log file.
    tree.setCurrentItem(root);
    ConnectionFields& central_fields = PageOf<DlgDatabaseInfo>(dlg)->fields();
    Type(central_fields.provider(), "SQLite");
    Type(central_fields.DataSource(), site.filePath("central.db"));
    Type(PageOf<DlgLog>(dlg)->LogFile(), site.filePath("transfer.log"));
    toolkit.AnswerDialog([](QDialog& dialog) {
      QTest::keyClicks(dialog.findChild<QLineEdit*>("nodeName"), "n1");
      dialog.findChild<QPushButton*>("okButton")->click();
    });
    dlg.OnAddNode();

    // The node: FTP account, its database, its files, its status.
    QTreeWidgetItem* node = root->child(0);
    tree.setCurrentItem(node);
    auto* ftp_page = PageOf<DlgFtpServer>(dlg);
    Type(ftp_page->user(), account[0]);
    Type(ftp_page->password(), account[1]);
    Type(ftp_page->server(), account[2]);
    Type(ftp_page->port(), account[3]);
    ConnectionFields& node_fields = PageOf<DlgRemoteDB>(dlg)->fields();
    Type(node_fields.provider(), "SQLite");
    Type(node_fields.DataSource(), site.filePath("node.db"));
    auto* files = PageOf<DlgFile>(dlg);
    // Each chooser answer is queued just before the call that consumes it, so the schema path and
    // the data path cannot be swapped.
    toolkit.AnswerChooser(QDir(ftp_root).filePath(remote + "/n1.shm"));
    files->ChooseSchemaFile();
    toolkit.AnswerChooser(QDir(ftp_root).filePath(remote + "/n1.dat"));
    files->ChooseDataFile();
    Type(PageOf<DlgStatus>(dlg)->descriptor(), "first node");

    // One table pair, insert only, with two fields.
    dlg.OnAddTable();
    tree.setCurrentItem(node->child(0));  // re-reads the node from its new schema path
    // The child is asked for again, because re-reading the node may have replaced its table items.
    tree.setCurrentItem(node->child(0));
    auto* match = PageOf<DlgTableMatch>(dlg);
    Type(match->LocalTable(), "orders");
    Type(match->RemoteTable(), "orders");
    // A click toggles the box and sends clicked, which marks the page modified; setChecked would
    // not. Insert is left on its own only if Update was ticked before.
    match->update()->click();
    // Both field pages of a pair are DlgTable, so PageOf could not tell them apart; the local one
    // is picked by its tab position.
    auto* local = static_cast<DlgTable*>(dlg.tabs().widget(0));
    for (const char* name : {"order_id", "note"}) {
      toolkit.AnswerDialog([name](QDialog& dialog) {
        auto& field = static_cast<DlgField&>(dialog);
        Type(field.name(), name);
        if (QString(name) == "order_id") field.type()->setCurrentText("int");
        field.Ok();
      });
      local->OnAddField();
    }
    dlg.OnSave();
    // Saving must raise no message, and the queued answers must be used up; a leftover one would
    // mean that a dialog or chooser did not open.
    QVERIFY(toolkit.messages().empty());
    QCOMPARE(toolkit.pending(), size_t{0});

    // The transfer, as the central site's pages and the node's page drive it.
    std::u16string result;
    {
      Harborgate gate;
      int32_t cookie = 0;
      QCOMPARE(gate.InitialSchema(u"n1", u"tester", cookie), 0);
      std::u16string text, ftp_text, connect_text, schema_text, destination;
      gate.GetError(cookie, text);
      QVERIFY2(text.empty(), qPrintable(ToQString(text)));
      gate.GetFtp(cookie, ftp_text);
      gate.GetConnect(cookie, connect_text);
      gate.GetSchema(cookie, schema_text);
      gate.GetDestination(cookie, destination);
      FerrylinkCtrl control;
      // The upload must be done before ParseDataToStore, which stores the uploaded rows. The error
      // report is checked between the two, so a failed upload is reported as such.
      control.ToTransferData(ftp_text, connect_text, schema_text, destination);
      QVERIFY2(control.GetErrorReport().empty(), qPrintable(ToQString(control.GetErrorReport())));
      gate.ParseDataToStore(cookie, u"n1", u"tester", result);
    }
    QVERIFY2(result.empty(), qPrintable(ToQString(result)));

    Connection db;
    db.Open(FromQString(central));
    Recordset rows;
    // ORDER BY fixes the row order, so the result can be compared as a whole list; the row (1,
    // 'first') becomes "1:first".
    rows.Open(u"SELECT order_id, note FROM orders ORDER BY order_id", db);
    QStringList got;
    for (; !rows.IsEOF(); rows.MoveNext())
      got << QString::number(rows.Fields().Item(u"order_id").Value().AsInt()) + ":" +
                 ToQString(rows.Fields().Item(u"note").Value().AsText());
    rows.Close();
    db.Close();
    QCOMPARE(got, QStringList({"1:first", "2:second"}));

    // The remote folder lies outside the temporary directory, which removes itself, so it is
    // deleted here. The process then leaves the temporary directory before that goes away.
    QDir(QDir(ftp_root).filePath(remote)).removeRecursively();
    QDir::setCurrent(previous);
  }
};

QTEST_MAIN(EditorTransferTest)
#include "editor_transfer_test.moc"
