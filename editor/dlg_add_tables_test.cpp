// Tests of "Add tables from database…": the node's own database (a real SQLite file, and the
// real PostgreSQL server when scripts/with-test-servers runs) listed through the node's
// connection string, tables and fields ticked, the pairs added to the node and written to its
// schema file; and the messages when the node has no database or it cannot be read.
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <sqlite3.h>

#include "editor/dlg_add_tables.h"
#include "editor/editor_test_support.h"
#include "editor/nodesmith_dlg.h"
#include "editor/qt_text.h"
#include "editor/scripted_toolkit.h"
#include "editor/tree_server_file.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/schema_file.h"
#include "shared/text.h"

using namespace quay;
using namespace quay::editor_test;

namespace {

// Matches the shown name exactly, letter case included, so "Kept" and "kept" are different rows;
// null when there is none.
QTreeWidgetItem* FindRow(QTreeWidget* list, const QString& table) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == table) return list->topLevelItem(i);
  return nullptr;
}

QTreeWidgetItem* FindChild(QTreeWidgetItem* row, const QString& field) {
  for (int i = 0; i < row->childCount(); ++i)
    if (row->child(i)->text(0) == field) return row->child(i);
  return nullptr;
}

}  // namespace

// Drives the command through the real window. OpenSite writes the schema and server files and
// opens them, RunCommand triggers the menu action, and a script queued in the toolkit works the
// dialog while the command waits for it; after that the tests look at the tree, the recorded
// messages and the written schema file. Two tests build the dialog directly, where the list or the
// hint is enough.
class DlgAddTablesTest : public EditorWindowTest {
  Q_OBJECT

 private:
  // The first node under the first server file. It is looked up at each use, so no test keeps this
  // item across a change of the tree.
  QTreeWidgetItem* Node() { return Tree().topLevelItem(0)->child(0); }

  // A node n1 with one pair already ("kept") and `connect` as its database.
  void OpenSite(const std::u16string& connect) {
    // The pair "kept" gives the later checks a fixed start: one child before the command, and text
    // that must stay in front of what is added.
    SchemaPair pair;
    AddPair(pair, u"kept", u"kept");
    WriteSchemaFile(Path("n1.shm"), pair);
    std::u16string text = Line(u"app", u"central") + Line(u"node", u"n1") +
                          Line(u"schemafileex", FromQString(Path("n1.shm"))) +
                          Line(u"datafileex", FromQString(Path("n1.dat"))) +
                          Line(u"status", u"active") + Line(u"descriptor", u"d");
    // Without the line the node has no connect setting, which is the case of the "no connection
    // string" row below.
    if (!connect.empty()) text += Line(u"connect", connect);
    WriteUtf16File(Path("quaycfg.app"), text);
    dlg_->OpenServerFile(Path("quaycfg.app"));
    QVERIFY(toolkit_->messages().empty());
  }

  std::u16string SqliteDatabase() {
    const QString file = Path("node.db");
    sqlite3* db = nullptr;
    // Opening and closing runs no statement, so the database has no tables until CreateTables adds
    // them; the "empty database" row uses it in that state.
    if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK) qFatal("no sqlite file");
    sqlite3_close(db);
    return u"Provider=SQLite;Data Source=" + FromQString(file) + u";";
  }

  // Tables «<prefix>sales» (key sale_id, shop), «<prefix>stock» (no key) and «<prefix>odd»
  // (a column with a space), in the database `connect` opens.
  void CreateTables(const std::u16string& connect, const std::u16string& prefix, bool postgres) {
    Connection c;
    c.Open(connect);
    // Tables left by an earlier run in the same database would make CREATE TABLE fail.
    for (const char16_t* t : {u"sales", u"stock", u"odd"})
      c.Execute(u"DROP TABLE IF EXISTS " + prefix + t);
    // PostgreSQL knows no type "double". The key over two columns makes both of them key fields,
    // and the tests expect update_insert for it; stock has no key and gets insert.
    c.Execute(u"CREATE TABLE " + prefix + u"sales (sale_id integer, shop char(20), amount " +
              (postgres ? u"double precision" : u"double") + u", PRIMARY KEY (sale_id, shop))");
    c.Execute(u"CREATE TABLE " + prefix + u"stock (item varchar(50), qty integer)");
    c.Execute(u"CREATE TABLE " + prefix + u"odd (id integer, \"odd name\" varchar(5))");
  }

  void DropTables(const std::u16string& connect, const std::u16string& prefix) {
    // Errors are dropped here: the tables are only being cleared away, and the checks of the test
    // are done by then.
    try {
      Connection c;
      c.Open(connect);
      for (const char16_t* t : {u"sales", u"stock", u"odd"})
        c.Execute(u"DROP TABLE IF EXISTS " + prefix + t);
    } catch (const DbError&) {
    }
  }

  // Runs the command from the node's context menu; `script` fills in the dialog.
  void RunCommand(ScriptedToolkit::DialogScript script) {
    if (script) toolkit_->AnswerDialog(std::move(script));
    const QPoint point = Tree().visualItemRect(Node()).center();
    std::unique_ptr<QMenu> menu = dlg_->PrepareTreeMenu(point);
    QVERIFY(menu != nullptr);
    auto* action = menu->findChild<QAction*>("actionAddTablesFromDatabase");
    // findChild reaches objects the menu owns; an action that was only added to the menu and
    // belongs to another object is found through the menu's list.
    if (action == nullptr) {
      for (QAction* a : menu->actions())
        if (a->objectName() == "actionAddTablesFromDatabase") action = a;
    }
    QVERIFY(action != nullptr);
    QVERIFY(action->isEnabled());
    action->trigger();
  }

  // Ticks sales whole and only the qty field of stock, then OK.
  void AddSalesAndStockQty(const std::u16string& prefix) {
    const QString p = ToQString(prefix);
    RunCommand([p](QDialog& dialog) {
      auto& d = static_cast<DlgAddTables&>(dialog);
      QVERIFY(!d.OkButton()->isEnabled());
      QTreeWidgetItem* sales = FindRow(d.list(), p + "sales");
      QTreeWidgetItem* stock = FindRow(d.list(), p + "stock");
      QVERIFY(sales != nullptr && stock != nullptr);
      QCOMPARE(sales->text(2), QString("update_insert"));
      QCOMPARE(FindChild(sales, "shop")->text(2), QString("char,20,key"));
      sales->setCheckState(0, Qt::Checked);  // ticks every field
      // One of the two fields is ticked, so the row is partly ticked and only qty may reach the
      // schema.
      FindChild(stock, "qty")->setCheckState(0, Qt::Checked);
      QCOMPARE(stock->checkState(0), Qt::PartiallyChecked);
      QVERIFY(d.OkButton()->isEnabled());
      QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    });
  }

  void ExpectPairsAdded(const std::u16string& prefix) {
    QCOMPARE(toolkit_->messages().size(), size_t{0});
    QCOMPARE(Node()->childCount(), 3);
    QCOMPARE(Node()->child(1)->text(0), ToQString(prefix + u"sales"));
    QCOMPARE(Node()->child(2)->text(0), ToQString(prefix + u"stock"));
    // Leaving the node writes its schema file with the new pairs after the old one.
    Tree().setCurrentItem(Tree().topLevelItem(0));
    SchemaPair onDisk;
    std::u16string error;
    QCOMPARE(LoadSchema(FromQString(Path("n1.shm")), onDisk, error), 0);
    const std::u16string text = SchemaText(onDisk);
    const std::u16string sales = prefix + u"sales", stock = prefix + u"stock";
    QVERIFY(text.find(u"table=kept,") == 0);
    // Each line holds one half, a colon and the same half again. A field outside the key leaves
    // that place empty, hence "int,4,,"; integer has length 4 and double 8. The field item is
    // absent, as it was not ticked.
    const std::u16string expected =
        u"table=" + sales + u",update_insert:" + sales + u",update_insert\r\n"
        u"field=sale_id,int,4,key,:sale_id,int,4,key,\r\n"
        u"field=shop,char,20,key,:shop,char,20,key,\r\n"
        u"field=amount,double,8,,:amount,double,8,,\r\n"
        u"table=" + stock + u",insert:" + stock + u",insert\r\n"
        u"field=qty,int,4,,:qty,int,4,,\r\n";
    QVERIFY2(text.find(expected) != std::u16string::npos, ToUtf8(text).c_str());
  }

 private slots:
  // Qt Test calls init and cleanup around each test function and each data row, so each starts
  // with its own window.
  void init() {
    OpenWindow(true);
  }
  void cleanup() {
    CloseWindow();
  }

  void addsTickedTablesFromSqlite() {
    const std::u16string connect = SqliteDatabase();
    CreateTables(connect, u"", false);
    OpenSite(connect);
    AddSalesAndStockQty(u"");
    QCOMPARE(toolkit_->dialogs(), std::vector<QString>({"Add tables from database"}));
    ExpectPairsAdded(u"");
  }

  void addsTickedTablesFromPostgres() {
    // Without a server the test is skipped, but it fails where CI is "true", so that a missing
    // setup there cannot go unnoticed.
    const QByteArray pg = qgetenv("QUAY_TEST_PG");
    if (pg.isEmpty()) {
      if (qgetenv("CI") == "true") QFAIL("QUAY_TEST_PG is not set: run under with-test-servers");
      QSKIP("no PostgreSQL server (scripts/with-test-servers)");
    }
    const std::u16string connect = FromUtf8(pg.toStdString());
    // The process id keeps apart runs that share a server: process 4711 uses dlgadd_4711_sales.
    // The prefix is in lower case because PostgreSQL folds unquoted names to it, and the tests
    // look the names up as written here.
    const std::u16string prefix = u"dlgadd_" + DecimalText(QCoreApplication::applicationPid()) + u"_";
    CreateTables(connect, prefix, true);
    OpenSite(connect);
    AddSalesAndStockQty(prefix);
    ExpectPairsAdded(prefix);
    DropTables(connect, prefix);
  }

  void fieldsASchemaCannotCarryCannotBeTicked() {
    const std::u16string connect = SqliteDatabase();
    CreateTables(connect, u"", false);
    OpenSite(connect);
    RunCommand([](QDialog& dialog) {
      auto& d = static_cast<DlgAddTables&>(dialog);
      QTreeWidgetItem* odd = FindRow(d.list(), "odd");
      QVERIFY(odd != nullptr);
      QTreeWidgetItem* bad = FindChild(odd, "odd name");
      QVERIFY(!(bad->flags() & Qt::ItemIsEnabled));
      QVERIFY(!bad->toolTip(0).isEmpty());
      // The tick reaches only the fields with a check box: id is chosen and "odd name" is left
      // out, so the table has one field.
      odd->setCheckState(0, Qt::Checked);
      const std::vector<TableDef> chosen = d.ChosenTables();
      QCOMPARE(chosen.size(), size_t{1});
      QCOMPARE(chosen[0].fields.size(), size_t{1});
      QCOMPARE(chosen[0].fields[0].name, std::u16string(u"id"));
      // A table already in the schema is marked; cancel adds nothing.
      QTest::mouseClick(d.findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    });
    // Cancel came with a field still ticked: the node has only its old pair and does not count as
    // changed.
    QCOMPARE(Node()->childCount(), 1);
    QVERIFY(dlg_->SchemaChangedNode() == nullptr);
  }

  void tablesAlreadyInTheSchemaAreMarked() {
    // Without columns there is no key, so the proposed operation is insert.
    DiscoveredTable kept;
    kept.name = u"kept";
    DlgAddTables d({kept}, {u"kept"});
    QCOMPARE(d.list()->topLevelItem(0)->text(2), QString("insert (already in the schema)"));
  }

  // A second pair of a table would make every transfer store its rows twice. SQLite matches
  // table names without regard to letter case, so "Kept" is the schema's "kept".
  void aTableAlreadyInTheSchemaCannotBeAddedAgain() {
    const std::u16string connect = SqliteDatabase();
    CreateTables(connect, u"", false);
    {
      Connection c;
      c.Open(connect);
      // The capital K differs from the schema's "kept"; the dialog's row shows the database's
      // spelling, the node's child the schema's.
      c.Execute(u"CREATE TABLE Kept (id integer PRIMARY KEY, note varchar(10))");
    }
    OpenSite(connect);
    RunCommand([](QDialog& dialog) {
      auto& d = static_cast<DlgAddTables&>(dialog);
      QTreeWidgetItem* kept = FindRow(d.list(), "Kept");
      QVERIFY(kept != nullptr);
      QCOMPARE(kept->text(2), QString("update_insert (already in the schema)"));
      QVERIFY(!(kept->flags() & Qt::ItemIsEnabled));
      QVERIFY(!kept->data(0, Qt::CheckStateRole).isValid());
      QVERIFY(!kept->toolTip(0).isEmpty());
      QCOMPARE(kept->childCount(), 2);
      for (int i = 0; i < kept->childCount(); ++i) {
        QVERIFY(!(kept->child(i)->flags() & Qt::ItemIsEnabled));
        QVERIFY(!kept->child(i)->data(0, Qt::CheckStateRole).isValid());
      }
      // A tick given to the row anyway reaches none of its fields.
      kept->setCheckState(0, Qt::Checked);
      // ChosenTables reads the fields and not the row, so a tick set by code still chooses
      // nothing.
      QVERIFY(d.ChosenTables().empty());
      QVERIFY(!d.OkButton()->isEnabled());
      FindRow(d.list(), "stock")->setCheckState(0, Qt::Checked);
      QCOMPARE(d.ChosenTables().size(), size_t{1});
      QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    });
    // The old pair and stock: had the blocked table been added too, there would be three.
    QCOMPARE(Node()->childCount(), 2);
    QCOMPARE(Node()->child(0)->text(0), QString("kept"));
    QCOMPARE(Node()->child(1)->text(0), QString("stock"));
  }

  // The import refuses a pair whose halves carry different table names: the hint may not send
  // the user to rename one of them.
  void hintKeepsTheTableNamesOfAPairEqual() {
    DlgAddTables d({}, {});
    const QString hint = d.findChild<QLabel*>("hintLabel")->text();
    QVERIFY2(hint.contains("keep the two names equal"), qPrintable(hint));
    QVERIFY2(!hint.contains("local name", Qt::CaseInsensitive), qPrintable(hint));
    QVERIFY2(!hint.contains("rename", Qt::CaseInsensitive), qPrintable(hint));
  }

  void messagesWhenTheDatabaseCannotBeRead_data() {
    // The caption must match exactly, while text is a part that must occur in the message.
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::newRow("no connection string") << "" << "Add tables from database"
                                          << "The node has no connection string";
    QTest::newRow("missing file") << "Provider=SQLite;Data Source=/nonexistent/node.db;"
                                  << "failed" << "error:";
    QTest::newRow("unknown provider") << "Provider=Jet;Data Source=x;"
                                      << "failed" << "Provider cannot be found";
    // "EMPTY" is no connection string but a mark for the test, which then creates the file, as its
    // path is known only while the test runs.
    QTest::newRow("empty database") << "EMPTY" << "Add tables from database"
                                    << "holds no table or view";
  }
  void messagesWhenTheDatabaseCannotBeRead() {
    QFETCH(QString, connect);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    OpenSite(connect == "EMPTY" ? SqliteDatabase() : FromQString(connect));
    // No dialog is expected, so no script is queued; the checks below want one message, no dialog
    // and an unchanged node.
    RunCommand(nullptr);
    QCOMPARE(toolkit_->messages().size(), size_t{1});
    QCOMPARE(toolkit_->messages()[0].caption, caption);
    QVERIFY2(toolkit_->messages()[0].text.contains(text),
             qPrintable(toolkit_->messages()[0].text));
    QVERIFY(toolkit_->dialogs().empty());
    QCOMPARE(Node()->childCount(), 1);
  }
};

QTEST_MAIN(DlgAddTablesTest)
#include "dlg_add_tables_test.moc"
