// Tests of the pages that edit the application's and the nodes' settings: load, edit and
// commit of each page, the refused characters and the connection test against real databases.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "editor/connection_fields.h"
#include "editor/dlg_database_info.h"
#include "editor/dlg_file.h"
#include "editor/dlg_ftp_server.h"
#include "editor/dlg_log.h"
#include "editor/dlg_remote_db.h"
#include "editor/dlg_status.h"
#include "editor/editor_test_support.h"
#include "editor/nodesmith_dlg.h"
#include "editor/qt_text.h"
#include "editor/scripted_toolkit.h"
#include "editor/tree_server_file.h"

using namespace quay;
using namespace quay::editor_test;

// Each test writes a small site to disk, opens it in the window, selects a tree item, works on the
// page found by PageOf and then moves the selection, which commits the page into the document that
// NodeValue and AppValue read. A selection change also deletes the shown pages, so a page pointer
// or reference taken before it must be fetched again. QtTest runs init and cleanup around each
// test and each data row, so no document carries over.
class NodePagesTest : public EditorWindowTest {
  Q_OBJECT

 private:
  // The tests rely on child 0 being n1, the node under test, and child 1 being n2, the place to
  // move the selection to.
  QTreeWidgetItem* Node(int i) { return Root()->child(i); }
  template <typename Page>
  Page* PageOf() {
    // Searches only the pages of the selected item, so the right item must be selected first. A
    // missing page ends the whole run through qFatal, which is why callers use the result without
    // a null check.
    for (PropertyTab* page : dlg_->pages())
      if (auto* found = dynamic_cast<Page*>(page)) return found;
    qFatal("page not shown");
  }
  // Loads an application with `app` settings and one node n1 with `node` settings, written by
  // the server's writer.
  void OpenSite(std::map<std::u16string, std::u16string> app,
                std::map<std::u16string, std::u16string> node) {
    // n1 gets exactly the settings the test passes, so a test can leave out a key to see how a
    // page treats its absence.
    ServerNode n1;
    n1.name = u"n1";
    n1.settings = std::move(node);
    ServerNode n2;
    n2.name = u"n2";
    // n2 has both a known status and a descriptor. Without them its status page would count as
    // changed on loading, and merely passing through n2 would mark the server file modified.
    n2.settings = {{u"status", u"active"}, {u"descriptor", u"other"}};
    std::u16string error;
    QCOMPARE(WriteServerFile(FromQString(dir_->filePath("quaycfg.app")), u"central", app,
                             {{u"n1", n1}, {u"n2", n2}}, error),
             0);
    dlg_->OpenServerFile(dir_->filePath("quaycfg.app"));
  }
  // Returns "<absent>" for a missing key, so that a test can tell a key that was never written
  // from one written empty. The document must still have a node n1; after a rename, look the node
  // up by its new name instead.
  std::u16string NodeValue(const std::u16string& key) {
    const ServerNode* node = Tree().FindNode(u"n1");
    auto it = node->settings.find(key);
    return it == node->settings.end() ? u"<absent>" : it->second;
  }
  // The same distinction for the application's own settings; a document must be loaded.
  std::u16string AppValue(const std::u16string& key) {
    auto it = Tree().document()->settings.find(key);
    return it == Tree().document()->settings.end() ? u"<absent>" : it->second;
  }
  // Moves the selection away and back: the pages commit on the way.
  void Reselect(QTreeWidgetItem* item) {
    // Goes by way of n2, or by way of n1 when the item is n2 itself, because setting the current
    // item again would emit no change and commit nothing. Pages fetched before this call are
    // deleted by it.
    Tree().setCurrentItem(item == Node(1) ? Node(0) : Node(1));
    Tree().setCurrentItem(item);
  }

 private slots:
  void init() {
    OpenWindow(false);
    // filePage sets this variable for the whole process. Removing it here keeps the other tests on
    // the default root whatever order they run in.
    qunsetenv("QUAY_FTP_ROOT");
  }
  void cleanup() {
    CloseWindow();
  }

  // Each row gives a stored connection string, the five fields it must load into, and the string
  // written back after one edit.
  void connectionPages_data() {
    QTest::addColumn<bool>("central");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("fields");  // provider, source, catalog, user, password
    QTest::addColumn<QString>("afterEdit");   // the data source gets "2" appended
    // Both pages show the same ConnectionFields, so the four strings run once for the application
    // and once for a node, eight rows in all.
    for (bool central : {true, false}) {
      const char* page = central ? "central " : "node ";
      // Typing "2" at the end of db1:5432 gives db1:54322; the other entries come back unchanged.
      QTest::addRow("%sall entries", page)
          << central << "Provider=PostgreSQL;Data Source=db1:5432;Initial Catalog=quay;User Id=u;Password=p;"
          << QStringList({"PostgreSQL", "db1:5432", "quay", "u", "p"})
          << "Provider=PostgreSQL;Data Source=db1:54322;Initial Catalog=quay;User Id=u;Password=p;";
      // An empty catalog is left out of the written string, while an empty password is still
      // written as "Password=;".
      QTest::addRow("%sno initial catalog", page)
          << central << "Provider=SQLOLEDB;Data Source=srv1;User Id=u1;Password=;"
          << QStringList({"SQLOLEDB", "srv1", "", "u1", ""})
          << "Provider=SQLOLEDB;Data Source=srv12;User Id=u1;Password=;";
      // User Id and Password stand after Extended Properties here, so they never reach the fields:
      // both show empty and are written back empty, and the Extended Properties entry is not
      // written.
      QTest::addRow("%sextended properties stop the reading", page)
          << central << "Provider=P;Data Source=d;Extended Properties=a=b;User Id=u;Password=p;"
          << QStringList({"P", "d", "", "", ""})
          << "Provider=P;Data Source=d2;User Id=;Password=;";
      // The last entry is read although no semicolon ends it. Writing uses the fixed order of
      // provider, source, user and password, drops Mode=Read and adds the missing user as "User
      // Id=;".
      QTest::addRow("%sunknown names skipped, order free", page)
          << central << "Password=p;Mode=Read;Provider=SQLite;Data Source=/x.db"
          << QStringList({"SQLite", "/x.db", "", "", "p"})
          << "Provider=SQLite;Data Source=/x.db2;User Id=;Password=p;";
    }
  }
  void connectionPages() {
    QFETCH(bool, central);
    QFETCH(QString, stored);
    QFETCH(QStringList, fields);
    QFETCH(QString, afterEdit);
    // The string is stored under the same key, connect, either in the application's settings or in
    // the node's; the other side has none.
    if (central)
      OpenSite({{u"connect", FromQString(stored)}}, {{u"status", u"active"}, {u"descriptor", u"d"}});
    else
      OpenSite({}, {{u"connect", FromQString(stored)}, {u"status", u"active"}, {u"descriptor", u"d"}});
    QTreeWidgetItem* item = central ? Root() : Node(0);
    Tree().setCurrentItem(item);
    // This reference is good only until Reselect below, which deletes the page that owns the
    // fields.
    ConnectionFields& page = central ? PageOf<DlgDatabaseInfo>()->fields()
                                     : PageOf<DlgRemoteDB>()->fields();
    QCOMPARE(page.title(), QString(central ? "Local Database Info" : "Remote Database Info"));
    QCOMPARE(QStringList({page.provider()->text(), page.DataSource()->text(),
                          page.InitialCatalog()->text(), page.user()->text(),
                          page.password()->text()}),
             fields);
    QCOMPARE(page.password()->echoMode(), QLineEdit::Password);

    // Unedited, nothing is written.
    Reselect(item);
    // The string must not be normalised just because it was shown: a rewrite of the last row's
    // string would reorder its entries and lose Mode=Read, and would mark the file modified.
    QVERIFY(!dlg_->ServerFileModified());
    // Reselect built new pages, so the fields are looked up again.
    ConnectionFields& again = central ? PageOf<DlgDatabaseInfo>()->fields()
                                      : PageOf<DlgRemoteDB>()->fields();
    // Puts the cursor at the end without selecting, so that the typed "2" is appended instead of
    // replacing text.
    again.DataSource()->end(false);
    QTest::keyClicks(again.DataSource(), "2");
    // Any other item will do to commit: the application's page is left for n2, the node's page for
    // the root.
    Tree().setCurrentItem(central ? Node(1) : Root());
    QCOMPARE(ToQString(central ? AppValue(u"connect") : NodeValue(u"connect")), afterEdit);
    QVERIFY(dlg_->ServerFileModified());
  }

  void connectionFieldsRefuseSeparators() {
    OpenSite({}, {{u"status", u"active"}, {u"descriptor", u"d"}});
    Tree().setCurrentItem(Root());
    QLineEdit* provider = PageOf<DlgDatabaseInfo>()->fields().provider();
    // Only the semicolon keystroke is refused, with one message; the letters before and after it
    // go in, so "SQ;L" becomes "SQL".
    QTest::keyClicks(provider, "SQ;L");
    QCOMPARE(provider->text(), QString("SQL"));
    QCOMPARE(toolkit_->messages().size(), size_t{1});
    QCOMPARE(toolkit_->messages()[0].text,
             QString("The character \";\" cannot be used here: it separates the entries of a "
                     "connection string"));
  }

  // Some values are placeholders that the test fills in: %1 becomes the temporary directory, pg
  // the connection string from the environment, and pg-bad the same string with a wrong password.
  void connectTestReportsTheOutcome_data() {
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QString>("caption");
    QTest::newRow("sqlite file") << "Provider=SQLite;Data Source=%1/central.db;" << "success";
    QTest::newRow("unknown provider") << "Provider=Nothing;Data Source=x;" << "failed";
    QTest::newRow("postgresql") << "pg" << "success";
    QTest::newRow("postgresql, wrong password") << "pg-bad" << "failed";
  }
  void connectTestReportsTheOutcome() {
    QFETCH(QString, connect);
    QFETCH(QString, caption);
    if (connect.startsWith("pg")) {
      const QString pg = qEnvironmentVariable("QUAY_TEST_PG");
      if (pg.isEmpty()) {
        // Without a server the rows are skipped on a developer's machine but fail when CI is
        // "true", so that an automated run cannot pass while leaving them out.
        if (qEnvironmentVariable("CI") == "true") QFAIL("QUAY_TEST_PG is not set");
        QSKIP("no PostgreSQL server (run under scripts/with-test-servers)");
      }
      // Puts "wrong" in front of the real password, so "Password=p" becomes "Password=wrongp".
      // This needs a "Password=" entry in the string; without one the row would connect normally.
      connect = connect == "pg-bad" ? QString(pg).replace("Password=", "Password=wrong") : pg;
    } else if (connect.contains("%1")) {
      WriteBytes(dir_->filePath("central.db"), "");  // an empty file is an empty database
      connect = connect.arg(dir_->path());
    }
    OpenSite({{u"connect", FromQString(connect)}}, {{u"status", u"active"}, {u"descriptor", u"d"}});
    Tree().setCurrentItem(Root());
    auto* page = PageOf<DlgDatabaseInfo>();
    // The outcome must be reported by the time click() returns, since the message is checked at
    // once without running an event loop.
    page->findChild<QPushButton*>("connectTestButton")->click();
    QCOMPARE(toolkit_->messages().size(), size_t{1});
    const auto& message = toolkit_->messages()[0];
    // On a mismatch this prints the message's text, which holds the database's own explanation.
    QVERIFY2(message.caption == caption, qPrintable(message.text));
    if (caption == "success") {
      QCOMPARE(message.text, QString("Connect Test Success"));
    } else {
      // "error:" is six characters and the newline one, so a length above 7 proves that some
      // explanation stands between them.
      QVERIFY2(message.text.startsWith("error:") && message.text.endsWith("\n") &&
                   message.text.size() > 7,
               qPrintable(message.text));
    }
    // The window must be usable again after the test, and trying a connection is not an edit: the
    // page stays unmodified.
    QVERIFY(dlg_->isEnabled());
    QVERIFY(!page->IsModified());
  }

  void logPage() {
    OpenSite({{u"logfile", u"/var/log/quay.log"}}, {{u"status", u"active"}, {u"descriptor", u"d"}});
    Tree().setCurrentItem(Root());
    dlg_->tabs().setCurrentIndex(1);
    QCOMPARE(dlg_->tabs().tabText(1), QString("Log File"));
    DlgLog* page = PageOf<DlgLog>();
    QCOMPARE(page->LogFile()->text(), QString("/var/log/quay.log"));
    // An empty answer stands for a cancelled chooser, which must leave the page unmodified.
    toolkit_->AnswerChooser(std::nullopt);
    page->ChooseLogFile();
    QVERIFY(!page->IsModified());
    toolkit_->AnswerChooser("/Srv/Logs/Transfer.LOG");
    page->findChild<QPushButton*>("chooseLogButton")->click();
    // Index 1, because the cancelled request above was recorded as number 0.
    const ChooserRequest& request = toolkit_->choosers()[1];
    QVERIFY(request.kind == ChooserKind::Open);
    QCOMPARE(request.filter, QString("log file(*.log)|*.log||"));
    QCOMPARE(request.defaultExtension, QString("log"));
    QCOMPARE(request.proposedName, QString("logfile.log"));
    QCOMPARE(page->LogFile()->text(), QString("/Srv/Logs/Transfer.LOG"));
    // Leaving the root commits the log page. The path is stored with its capitals as chosen.
    Tree().setCurrentItem(Node(0));
    QVERIFY(AppValue(u"logfile") == u"/Srv/Logs/Transfer.LOG");
    QVERIFY(dlg_->ServerFileModified());
  }

  // The stored value is user, password, server, port and proxy joined by colons. Each row checks
  // how it loads and what is committed after the port is retyped.
  void ftpPage_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("fields");  // user, password, server, port, proxy
    QTest::addColumn<QString>("port");        // typed into the emptied port field
    QTest::addColumn<QString>("committed");
    QTest::newRow("five parts") << "upload::ftp1:21:" << QStringList({"upload", "", "ftp1", "21", ""})
                                << "2121" << "upload::ftp1:2121:";
    // Missing parts load as empty and a missing port as 0. The port is then emptied and nothing
    // typed, which commits as 0 again, now with all five parts.
    QTest::newRow("three parts") << "u:p:srv" << QStringList({"u", "p", "srv", "0", ""}) << ""
                                 << "u:p:srv:0:";
    // Of "x21" the letter is refused, leaving 21; the four empty parts still get their colons,
    // giving ":::21:".
    QTest::newRow("absent") << "" << QStringList({"", "", "", "0", ""}) << "x21" << ":::21:";
    // The port is read as a number, so 0021 shows as 21. The sixth part, "more", is gone after the
    // commit.
    QTest::newRow("extra parts ignored") << "a:b:c:0021:proxy:more"
                                         << QStringList({"a", "b", "c", "21", "proxy"}) << "7"
                                         << "a:b:c:7:proxy";
  }
  void ftpPage() {
    QFETCH(QString, stored);
    QFETCH(QStringList, fields);
    QFETCH(QString, port);
    QFETCH(QString, committed);
    std::map<std::u16string, std::u16string> node = {{u"status", u"active"}, {u"descriptor", u"d"}};
    // The key is left out for the "absent" row, so that it tests a node without the setting and
    // not one with an empty value.
    if (!stored.isEmpty()) node[u"ftp"] = FromQString(stored);
    OpenSite({}, node);
    Tree().setCurrentItem(Node(0));
    DlgFtpServer* page = PageOf<DlgFtpServer>();
    QCOMPARE(QStringList({page->user()->text(), page->password()->text(), page->server()->text(),
                          page->port()->text(), page->proxy()->text()}),
             fields);
    QCOMPARE(page->password()->echoMode(), QLineEdit::Password);
    // Selecting and deleting first makes the typed text the whole port. In the row that types
    // nothing, this deletion is the only edit and has to be enough to make the page commit.
    page->port()->selectAll();
    QTest::keyClick(page->port(), Qt::Key_Delete);
    QTest::keyClicks(page->port(), port);  // letters are refused as they are typed
    Tree().setCurrentItem(Node(1));
    QCOMPARE(ToQString(NodeValue(u"ftp")), committed);
  }

  void transportChoice() {
    // A node without the key shows FTP and keeps no key until another transport is chosen.
    OpenSite({}, {{u"status", u"active"}, {u"descriptor", u"d"}, {u"ftp", u"u:p:host:21:"}});
    Tree().setCurrentItem(Node(0));
    DlgFtpServer* page = PageOf<DlgFtpServer>();
    QCOMPARE(page->transport()->currentData().toString(), QString("ftp"));
    QVERIFY(page->server()->isEnabled());
    page->transport()->setCurrentIndex(1);
    // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice, so
    // the test emits it to act as the user.
    emit page->transport()->activated(1);
    QVERIFY(!page->server()->isEnabled());
    Tree().setCurrentItem(Node(1));
    QCOMPARE(ToQString(NodeValue(u"transport")), QString("site"));
    QCOMPARE(ToQString(NodeValue(u"ftp")), QString("u:p:host:21:"));  // untouched
    // Back on the page, the site transport is shown, and FTP can be chosen again.
    Tree().setCurrentItem(Node(0));
    // The earlier page was deleted when the selection moved to n2.
    page = PageOf<DlgFtpServer>();
    QCOMPARE(page->transport()->currentData().toString(), QString("site"));
    QVERIFY(!page->user()->isEnabled());
    page->transport()->setCurrentIndex(0);
    emit page->transport()->activated(0);
    Tree().setCurrentItem(Node(1));
    // Once the node has the key, going back to FTP writes "ftp"; the key is not removed again.
    QCOMPARE(ToQString(NodeValue(u"transport")), QString("ftp"));
  }

  void rowsChoice() {
    // A node without the key shows every row and keeps no key until a choice is made.
    OpenSite({}, {{u"status", u"active"}, {u"descriptor", u"d"}});
    Tree().setCurrentItem(Node(0));
    DlgStatus* page = PageOf<DlgStatus>();
    QCOMPARE(page->rows()->currentData().toString(), QString("all"));
    // Showing the default must not count as a choice, or just visiting the node would write the
    // key checked below.
    QVERIFY(!page->IsModified());
    Tree().setCurrentItem(Node(1));
    QCOMPARE(ToQString(NodeValue(u"rows")), QString("<absent>"));
    Tree().setCurrentItem(Node(0));
    page = PageOf<DlgStatus>();
    page->rows()->setCurrentIndex(1);
    // Sent by hand for the same reason as in transportChoice.
    emit page->rows()->activated(1);
    Tree().setCurrentItem(Node(1));
    QCOMPARE(ToQString(NodeValue(u"rows")), QString("changes"));
    Tree().setCurrentItem(Node(0));
    QCOMPARE(PageOf<DlgStatus>()->rows()->currentData().toString(), QString("changes"));
  }

  void ftpPageRefusesColons() {
    OpenSite({}, {{u"status", u"active"}, {u"descriptor", u"d"}});
    Tree().setCurrentItem(Node(0));
    DlgFtpServer* page = PageOf<DlgFtpServer>();
    // A colon let through would shift the parts: the stored text ":pa:ss::" would read back as
    // password "pa" and server "ss".
    QTest::keyClicks(page->password(), "pa:ss");
    QCOMPARE(page->password()->text(), QString("pass"));
    QCOMPARE(toolkit_->messages().size(), size_t{1});
    QVERIFY(toolkit_->messages()[0].text.startsWith("The character \":\" cannot be used here"));
  }

  void filePage() {
    // Set without a trailing slash, unlike the default, before the site is opened.
    qputenv("QUAY_FTP_ROOT", "/srv/ftp");
    OpenSite({}, {{u"status", u"active"},
                  {u"descriptor", u"d"},
                  {u"schemafile", u"/old.shm"},
                  {u"schemafileex", u"/srv/ftp/old.shm"}});
    toolkit_->ClearRecord();  // the missing old schema
    Tree().setCurrentItem(Node(0));
    dlg_->tabs().setCurrentIndex(2);
    DlgFile* page = PageOf<DlgFile>();
    // The full path comes from schemafileex and the path below the FTP root from schemafile.
    QCOMPARE(page->SchemaFile()->text(), QString("/srv/ftp/old.shm"));
    QCOMPARE(page->SchemaRelative()->text(), QString("/old.shm"));
    QVERIFY(page->DataFile()->text().isEmpty());
    QVERIFY(page->SchemaFile()->isReadOnly() && page->DataRelative()->isReadOnly());

    toolkit_->AnswerChooser("/SRV/ftp/Site1/Orders.shm");
    page->findChild<QPushButton*>("chooseSchemaButton")->click();
    QCOMPARE(toolkit_->choosers()[0].filter, QString("schema file(*.shm)|*.shm||"));
    QCOMPARE(toolkit_->choosers()[0].defaultExtension, QString("shm"));
    QVERIFY(toolkit_->choosers()[0].proposedName.isEmpty());
    QCOMPARE(page->SchemaFile()->text(), QString("/SRV/ftp/Site1/Orders.shm"));
    // The root is recognised in spite of the capitals in /SRV, and the remainder keeps its own:
    // /SRV/ftp/Site1/Orders.shm gives /Site1/Orders.shm.
    QCOMPARE(page->SchemaRelative()->text(), QString("/Site1/Orders.shm"));
    QVERIFY(dlg_->SchemaPathChanged());

    dlg_->CommitPages();  // keeps the mark: only a selection change reloads
    QVERIFY(dlg_->SchemaPathChanged());
    QVERIFY(NodeValue(u"schemafileex") == u"/SRV/ftp/Site1/Orders.shm");
    // The node had no data file, yet the commit writes the key with an empty value instead of
    // leaving it absent.
    QVERIFY(NodeValue(u"datafile") == u"");

    toolkit_->AnswerChooser("/data/Out.dat");
    page->ChooseDataFile();
    QCOMPARE(toolkit_->choosers()[1].filter, QString("data file(*.dat)|*.dat||"));
    // A file outside the FTP root has no shorter form, so the relative field shows the full path.
    QCOMPARE(page->DataRelative()->text(), QString("/data/Out.dat"));
    dlg_->CommitPages();
    QVERIFY(NodeValue(u"datafileex") == u"/data/Out.dat");
    QVERIFY(NodeValue(u"datafile") == u"/data/Out.dat");
  }

  void dataChoiceLeavesTheSchemaMark() {
    OpenSite({}, {{u"status", u"active"}, {u"descriptor", u"d"}});
    Tree().setCurrentItem(Node(0));
    toolkit_->AnswerChooser("/srv/ftp/a.dat");
    PageOf<DlgFile>()->ChooseDataFile();
    // The mark makes the next selection change reload the node's schema, which a new data file
    // does not call for.
    QVERIFY(!dlg_->SchemaPathChanged());
  }

  // The column shown is the index of the checked button: 0 active, 1 forbidden, 2 test. The column
  // modified tells whether loading alone already marks the page as changed.
  void statusPage_data() {
    QTest::addColumn<QString>("status");  // "<absent>" for none
    QTest::addColumn<bool>("hasDescriptor");
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("modified");
    QTest::newRow("active") << "active" << true << 0 << false;
    QTest::newRow("forbidden") << "forbidden" << true << 1 << false;
    QTest::newRow("test, hidden button") << "test" << true << 2 << false;
    // Status words are compared with their case, so "Active" is unknown: the page falls back to
    // button 0, counts as changed and commits "active".
    QTest::newRow("unknown word") << "Active" << true << 0 << true;
    QTest::newRow("no status") << "<absent>" << true << 0 << true;
    // A known status is kept; the missing descriptor alone marks the page, and the commit adds it
    // empty.
    QTest::newRow("no descriptor") << "forbidden" << false << 1 << true;
  }
  void statusPage() {
    QFETCH(QString, status);
    QFETCH(bool, hasDescriptor);
    QFETCH(int, shown);
    QFETCH(bool, modified);
    std::map<std::u16string, std::u16string> node;
    if (status != "<absent>") node[u"status"] = FromQString(status);
    if (hasDescriptor) node[u"descriptor"] = u"the north";
    OpenSite({}, node);
    Tree().setCurrentItem(Node(0));
    DlgStatus* page = PageOf<DlgStatus>();
    QVERIFY(page->choice(shown)->isChecked());
    // isVisibleTo asks whether the button itself is hidden. isVisible would be false for every
    // button here, because the status page is not the current tab.
    QVERIFY(!page->choice(2)->isVisibleTo(page));
    QCOMPARE(page->descriptor()->text(), QString(hasDescriptor ? "the north" : ""));
    QCOMPARE(page->IsModified(), modified);
    Tree().setCurrentItem(Node(1));
    QCOMPARE(dlg_->ServerFileModified(), modified);
    const char16_t* words[] = {u"active", u"forbidden", u"test"};
    // Only a page marked as changed writes, so only those rows have a repaired value to check.
    if (modified) {
      QVERIFY(NodeValue(u"status") == words[shown]);
      QVERIFY(NodeValue(u"descriptor") == (hasDescriptor ? u"the north" : u""));
    }
  }

  void statusTestSurvivesADescriptorEdit() {
    OpenSite({}, {{u"status", u"test"}, {u"descriptor", u"d"}});
    Tree().setCurrentItem(Node(0));
    DlgStatus* page = PageOf<DlgStatus>();
    QTest::keyClicks(page->descriptor(), "x");
    QVERIFY(page->IsModified());
    Tree().setCurrentItem(Node(1));
    // The commit writes the status along with the descriptor, so the hidden test button must have
    // stayed checked for the word to survive.
    QVERIFY(NodeValue(u"status") == u"test");
    QVERIFY(NodeValue(u"descriptor") == u"dx");
  }

  void statusChoiceIsReadAtCommit() {
    OpenSite({}, {{u"status", u"active"}, {u"descriptor", u"d"}});
    Tree().setCurrentItem(Node(0));
    PageOf<DlgStatus>()->choice(1)->click();
    // Commits without a selection change, so the same page stays shown and its change flag must
    // have been cleared by the commit.
    dlg_->CommitPages();
    QVERIFY(NodeValue(u"status") == u"forbidden");
    QVERIFY(!PageOf<DlgStatus>()->IsModified());
  }

  void pagesFollowARenamedNode() {
    OpenSite({}, {{u"status", u"active"}, {u"descriptor", u"d"}});
    Tree().setCurrentItem(Node(0));
    // Typed before the rename and not yet committed: the edit has to reach the node under its new
    // name.
    QTest::keyClicks(PageOf<DlgFtpServer>()->user(), "upload");
    // The answer is queued first because OnRenameNode runs its dialog before it returns.
    toolkit_->AnswerDialog([](QDialog& dialog) {
      auto* edit = dialog.findChild<QLineEdit*>("nodeName");
      edit->selectAll();
      QTest::keyClicks(edit, "north");
      dialog.findChild<QPushButton*>("okButton")->click();
    });
    dlg_->OnRenameNode();
    dlg_->CommitPages();
    // The user is followed by an empty password and server, port 0 and an empty proxy. A page that
    // remembered the name n1 would find no node here.
    QVERIFY(Tree().FindNode(u"north")->settings.at(u"ftp") == u"upload:::0:");
  }
};

// The class is declared in a source file, so its generated meta-object code has to be included
// below, after the class.
QTEST_MAIN(NodePagesTest)
#include "node_pages_test.moc"
