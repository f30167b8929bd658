// Tests of the table pages: the two field lists and their partnership, the field dialog's
// modes and name rules, the context menu, the table match page, and a node edited through
// every page and saved for the server and the client to read.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <mutex>

#include "editor/dlg_field.h"
#include "editor/dlg_file.h"
#include "editor/dlg_ftp_server.h"
#include "editor/dlg_remote_db.h"
#include "editor/dlg_status.h"
#include "editor/connection_fields.h"
#include "editor/dlg_table.h"
#include "editor/dlg_table_match.h"
#include "editor/editor_test_support.h"
#include "editor/nodesmith_dlg.h"
#include "editor/qt_text.h"
#include "editor/scripted_toolkit.h"
#include "editor/tree_server_file.h"
#include "shared/db/schema_discovery.h"
#include "shared/schema_file.h"
#include "shared/utf16_file.h"
#include "testing/worked_example.h"

using namespace quay;
using namespace quay::editor_test;

namespace {

// The tests depend on its layout. Table 0 has four fields, with shop in row 1 (shop_code on the
// remote side), amount in row 2 and sold_at in row 3; table 1 is stock, with the single field
// item, varchar of length 50.
constexpr const char16_t* kExample = quay::testing::kWorkedExampleSchema;

QStringList Column(const QTreeWidget* list, int column) {
  QStringList out;
  for (int r = 0; r < list->topLevelItemCount(); ++r) out << list->topLevelItem(r)->text(column);
  return out;
}

// The five columns are name, type, length, key and condition; a key field shows "yes", any other
// an empty text.
QStringList Row(const QTreeWidget* list, int row) {
  QStringList out;
  for (int c = 0; c < 5; ++c) out << list->topLevelItem(row)->text(c);
  return out;
}

}  // namespace

// A typical test opens the site, selects a tree item to create its pages, works on their widgets
// and then moves the selection, which commits the pages. The outcome is read from the lists, from
// the pair in memory or from the schema file on disk. Questions and dialogs go to the scripted
// toolkit, whose record shows the refusals.
class TablePagesTest : public EditorWindowTest {
  Q_OBJECT

 private:
  QTreeWidgetItem* Node() { return Root()->child(0); }
  QTreeWidgetItem* Table(int i) { return Node()->child(i); }
  // The casts of these three accessors are unchecked and hold only while a table is selected; for
  // a node, tab 0 is a DlgFtpServer. The pages are destroyed when the selection moves, so tests
  // call the accessor again and do not keep the pointer.
  DlgTable* Local() { return static_cast<DlgTable*>(dlg_->tabs().widget(0)); }
  DlgTable* Remote() { return static_cast<DlgTable*>(dlg_->tabs().widget(1)); }
  DlgTableMatch* Match() { return static_cast<DlgTableMatch*>(dlg_->tabs().widget(2)); }
  // The pair of n1 in memory, whichever item is selected. Its targets hold the local table's names
  // and its sources the remote ones: table 0 has shop in targets and shop_code in sources. Edits
  // of a page appear here only after a commit.
  SchemaPair& Pair() { return *Tree().NodeSchema(Node()); }
  SchemaPair SchemaOnDisk() {
    SchemaPair pair;
    std::u16string error;
    // qFatal ends the whole run. QVERIFY cannot be used here, since on failure it returns without
    // a value and this function has to return a pair.
    if (LoadSchema(FromQString(Path("n1.shm")), pair, error) != 0) qFatal("schema unreadable");
    return pair;
  }
  // A node n1 whose schema is the worked example, and a node n2 without tables.
  void OpenSite() {
    WriteUtf16File(Path("n1.shm"), kExample);
    const std::u16string text =
        Line(u"app", u"central") + Line(u"node", u"n1") +
        Line(u"schemafileex", FromQString(Path("n1.shm"))) +
        Line(u"datafileex", FromQString(Path("n1.dat"))) + Line(u"status", u"active") +
        Line(u"descriptor", u"d") + Line(u"node", u"n2") + Line(u"status", u"active") +
        Line(u"descriptor", u"d");
    WriteUtf16File(Path("quaycfg.app"), text);
    dlg_->OpenServerFile(Path("quaycfg.app"));
    // A failure here is recorded but leaves only OpenSite; the calling test carries on.
    QVERIFY(toolkit_->messages().empty());
  }
  // Runs `action` on the field dialog that `open` starts.
  void WithFieldDialog(const std::function<void(DlgField&)>& action,
                       const std::function<void()>& open) {
    // The script has to be queued before open runs, because RunDialog takes it from the queue
    // during that call. The cast requires that open starts a DlgField and no other dialog; if it
    // starts none, the script stays queued for the next dialog.
    toolkit_->AnswerDialog([action](QDialog& dialog) { action(static_cast<DlgField&>(dialog)); });
    open();
  }
  // Goes through key events, so the field's input checks and edit signals act as they do for a
  // user, which setText would bypass in part. An empty text leaves the field empty.
  static void Type(QLineEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
  }
  // The point is in the coordinates of the list's viewport, which is what PrepareFieldMenu is
  // given throughout these tests.
  QPoint PointOfRow(DlgTable* page, int row) {
    return page->list()->visualItemRect(page->list()->topLevelItem(row)).center();
  }

 private slots:
  void init() {
    OpenWindow(true);
    // One test sets this variable for the whole process; removing it here keeps that value, or one
    // from the calling environment, out of the next test.
    qunsetenv("QUAY_FTP_ROOT");
  }
  void cleanup() {
    CloseWindow();
  }

  void loadingFillsBothLists() {
    OpenSite();
    Tree().setCurrentItem(Table(0));
    QCOMPARE(Local()->side(), DlgTable::Side::Local);
    QCOMPARE(Remote()->partner(), Local());
    QTreeWidgetItem* header = Local()->list()->headerItem();
    QCOMPARE(QStringList({header->text(0), header->text(1), header->text(2), header->text(3),
                          header->text(4)}),
             QStringList({"field name", "type", "length", "is key", "conditional"}));
    QCOMPARE(Row(Local()->list(), 1), QStringList({"shop", "char", "20", "yes", ""}));
    QCOMPARE(Row(Remote()->list(), 1), QStringList({"shop_code", "char", "20", "yes", ""}));
    QCOMPARE(Row(Remote()->list(), 2), QStringList({"amount", "double", "8", "", "amount>0"}));
    QCOMPARE(Local()->list()->topLevelItem(1)->textAlignment(2), int(Qt::AlignCenter));
    // Loading counts as a change for both pages: leaving the table rewrites the schema file.
    QVERIFY(Local()->IsModified() && Remote()->IsModified());
    QVERIFY(!Match()->IsModified());
    // The data file gets some content first so that its emptying can be seen: leaving the table
    // rewrites the schema file and leaves n1.dat with no bytes.
    WriteBytes(Path("n1.dat"), "rows");
    Tree().setCurrentItem(Node());
    // The file is written anew from the two lists, yet matches the example byte for byte, so
    // loading and committing lose nothing and keep the order.
    QCOMPARE(ReadBytes(Path("n1.shm")), std::string("\xFF\xFE", 2) + EncodeUtf16Le(kExample));
    QCOMPARE(ReadBytes(Path("n1.dat")), std::string());
  }

  // Each page's columns share its list's width and show their headings and rows whole, also
  // on the page that was hidden while the pages were built and filled.
  void columnsFitTheListWhenThePageShows_data() {
    // Qt Test runs the function of the same name without "_data" once for each row added here,
    // with init and cleanup around every run, so a row cannot see the changes of another.
    QTest::addColumn<int>("tab");
    QTest::newRow("Local Table") << 0;
    QTest::newRow("Remote Table") << 1;
  }
  void columnsFitTheListWhenThePageShows() {
    QFETCH(int, tab);
    OpenSite();
    // A long name, so a column is wider than its share of the list.
    Pair().sources[0].fields[0].name = u"shop_code_of_the_selling_branch";
    Pair().targets[0].fields[0].name = u"shop_code_of_the_selling_branch";
    // The long names had to be in the pair before this selection, because the pages read the
    // document once, when they are created here.
    Tree().setCurrentItem(Table(0));
    dlg_->tabs().setCurrentIndex(tab);
    DlgTable* page = tab == 0 ? Local() : Remote();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    QTreeWidget* list = page->list();
    const int width = list->viewport()->width();
    // Guards the checks below against a list that was never laid out, whose tiny width would make
    // the sum of the columns pass without meaning.
    QVERIFY(width > 200);
    int total = 0;
    for (int column = 0; column < 5; ++column) {
      const int shown = list->columnWidth(column);
      const QString where = QString("column %1: %2 px").arg(column).arg(shown);
      QVERIFY2(shown >= list->header()->sectionSizeHint(column), qPrintable(where));
      // The cast is needed to compile: sizeHintForColumn is public in QAbstractItemView but
      // protected in QTreeView. The call is virtual, so the tree's own version still runs.
      QVERIFY2(shown >= static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column),
               qPrintable(where));
      total += shown;
    }
    // The five pixels of slack allow each of the five columns to lose up to one pixel to rounding.
    QVERIFY2(total >= width - 5, qPrintable(QString("%1 of %2 px").arg(total).arg(width)));
    // A wider window widens the columns with the list.
    dlg_->resize(dlg_->width() + 300, dlg_->height());
    // The resize reaches the list through the event loop, so the check is repeated until it holds.
    // Of the 300 pixels added to the window, the list must receive at least 200.
    QTRY_VERIFY(list->viewport()->width() >= width + 200);
    // The type column is due at least 4 of 24 parts of the width; in a viewport of 600 pixels that
    // is 100.
    QVERIFY(list->columnWidth(1) >= list->viewport()->width() * 4 / 24);
  }

  // One dialog session adds two fields, the first with AddNext and the second with Ok. It is
  // started from the remote page, yet both lists must grow from one row to three.
  void fieldDialogAddsToBothPages() {
    OpenSite();
    Tree().setCurrentItem(Table(1));
    WithFieldDialog(
        [](DlgField& dialog) {
          QCOMPARE(dialog.windowTitle(), QString("Dialog"));
          QCOMPARE(dialog.name()->text(), QString("field1"));
          QCOMPARE(dialog.type()->currentText(), QString("varchar"));
          QCOMPARE(dialog.length()->text(), QString("20"));
          QVERIFY(dialog.length()->isEnabled() && dialog.add_next()->isEnabled());
          QVERIFY(!dialog.key()->isChecked() && dialog.condition()->text().isEmpty());
          QStringList types;
          for (int i = 0; i < dialog.type()->count(); ++i) types << dialog.type()->itemText(i);
          QCOMPARE(types, QStringList({"int", "char", "varchar", "double", "date", "blob", "int64",
                                       "decimal", "bool", "timestamp"}));
          QVERIFY(!dialog.CarriesNullBox()->isChecked());
          // AddNext returns true when the field was taken and leaves the dialog open. The proposed
          // name is field1 again, which is now in use, so another name must be typed before the
          // next field can be added.
          QVERIFY(dialog.AddNext());  // field1, and the controls start again
          QCOMPARE(dialog.name()->text(), QString("field1"));
          Type(dialog.name(), "qty");
          dialog.type()->setCurrentIndex(0);
          dialog.key()->setChecked(true);
          Type(dialog.condition(), "qty>0");
          dialog.Ok();
          QCOMPARE(dialog.result(), int(QDialog::Accepted));
        },
        [this] { Remote()->OnAddField(); });
    QCOMPARE(Column(Local()->list(), 0), QStringList({"item", "field1", "qty"}));
    QCOMPARE(Column(Remote()->list(), 0), QStringList({"item", "field1", "qty"}));
    // Choosing int, the first type, has set the length to 4 without any typing. The key mark and
    // the condition reach the local list too, although the dialog was opened from the remote one.
    QCOMPARE(Row(Local()->list(), 2), QStringList({"qty", "int", "4", "yes", "qty>0"}));
    // Moving from the table to its node commits the pages and writes the schema file, so the file
    // can be read on the next line.
    Tree().setCurrentItem(Node());
    const SchemaPair disk = SchemaOnDisk();
    QCOMPARE(disk.targets[1].fields.size(), size_t{3});
    QVERIFY(disk.sources[1].fields[2].condition == u"qty>0");
    QVERIFY(disk.targets[1].fields[2].IsKey());
  }

  // Names are compared without regard to case and against both lists, so Sold_At is refused for a
  // sold_at that stands on the other page only.
  void fieldDialogRefusesDuplicateNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");
    QTest::newRow("same name") << "item" << true;
    QTest::newRow("other case") << "ITEM" << true;
    QTest::newRow("name of the partner only") << "Sold_At" << true;
    QTest::newRow("new name") << "price" << false;
  }
  void fieldDialogRefusesDuplicateNames() {
    QFETCH(QString, name);
    QFETCH(bool, refused);
    OpenSite();
    Tree().setCurrentItem(Table(1));
    // The remote list of this table gets a field the local list does not have.
    Remote()->list()->topLevelItem(0)->setText(0, "sold_at");
    WithFieldDialog(
        [&](DlgField& dialog) {
          Type(dialog.name(), name);
          dialog.Ok();
          // A refused Ok leaves the dialog open, so it has to be ended here.
          if (refused) dialog.reject();
        },
        [this] { Local()->OnAddField(); });
    QCOMPARE(Local()->list()->topLevelItemCount(), refused ? 1 : 2);
    QCOMPARE(Remote()->list()->topLevelItemCount(), refused ? 1 : 2);
    // Each refusal shows exactly one message, and a name that is accepted shows none.
    QCOMPARE(toolkit_->messages().size(), size_t{refused ? 1u : 0u});
    if (refused) {
      QCOMPARE(toolkit_->messages()[0].text,
               QString("The Field name is invalid(duplicated or not compatible with DBMS"));
      QCOMPARE(toolkit_->messages()[0].caption, QString("Add field error"));
    }
  }

  // The second call still has the proposed name field1, which the first call has just added.
  // Cancelling afterwards does not take back the field that was already added, so the list ends
  // with two rows and not one.
  void addNextTwiceWithTheSameNameIsRefused() {
    OpenSite();
    Tree().setCurrentItem(Table(1));
    WithFieldDialog(
        [](DlgField& dialog) {
          QVERIFY(dialog.AddNext());
          QVERIFY(!dialog.AddNext());
          dialog.findChild<QPushButton*>("cancelButton")->click();
        },
        [this] { Local()->OnAddField(); });
    QCOMPARE(Column(Local()->list(), 0), QStringList({"item", "field1"}));
    QCOMPARE(toolkit_->messages().size(), size_t{1});
  }

  // For char, varchar and decimal the length shown is a proposal the user may change; for the
  // other types it is fixed and the field is disabled.
  void typeChoiceSetsTheLength_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("length");
    QTest::addColumn<bool>("editable");
    QTest::newRow("int") << "int" << "4" << false;
    QTest::newRow("char") << "char" << "20" << true;
    QTest::newRow("varchar") << "varchar" << "20" << true;
    QTest::newRow("double") << "double" << "8" << false;
    QTest::newRow("date") << "date" << "8" << false;
    QTest::newRow("blob") << "blob" << "50" << false;
    QTest::newRow("int64") << "int64" << "8" << false;
    QTest::newRow("decimal") << "decimal" << "38" << true;
    QTest::newRow("bool") << "bool" << "1" << false;
    QTest::newRow("timestamp") << "timestamp" << "8" << false;
  }

  // The mark travels as a question mark behind the type name: the list and the schema file hold
  // "timestamp?", while the dialog splits it into the type timestamp and a ticked box.
  void carriesNullMarksTheTypeAndShowsAgainOnModify() {
    OpenSite();
    Tree().setCurrentItem(Table(1));
    WithFieldDialog(
        [](DlgField& dialog) {
          Type(dialog.name(), "stamp");
          dialog.type()->setCurrentText("timestamp");
          dialog.CarriesNullBox()->setChecked(true);
          QVERIFY(dialog.AddNext());
          QVERIFY(!dialog.CarriesNullBox()->isChecked());  // the next field starts unmarked
          Type(dialog.name(), "note");
          dialog.Ok();
        },
        [this] { Local()->OnAddField(); });
    QCOMPARE(Row(Local()->list(), 1), QStringList({"stamp", "timestamp?", "8", "", ""}));
    QCOMPARE(Row(Remote()->list(), 2), QStringList({"note", "varchar", "20", "", ""}));
    // Modify Field is enabled only with exactly one selected row, so the row is selected before
    // the menu is prepared.
    Local()->list()->topLevelItem(1)->setSelected(true);
    std::unique_ptr<QMenu> menu = Local()->PrepareFieldMenu(PointOfRow(Local(), 1));
    WithFieldDialog(
        [](DlgField& dialog) {
          QCOMPARE(dialog.type()->currentText(), QString("timestamp"));
          // Modifying shows the mark but does not let it be changed, so the accepted dialog must
          // put back "timestamp?" and not the bare type.
          QVERIFY(dialog.CarriesNullBox()->isChecked() && !dialog.CarriesNullBox()->isEnabled());
          dialog.Ok();
        },
        [&] { menu->findChild<QAction*>("actionModifyField")->trigger(); });
    QCOMPARE(Row(Local()->list(), 1), QStringList({"stamp", "timestamp?", "8", "", ""}));
    Tree().setCurrentItem(Node());
    QVERIFY(SchemaOnDisk().sources[1].fields[1].type == u"timestamp?");
  }
  // For char, the first choice leaves the length at 4 and disabled, so the second has to bring
  // both the 20 and the editing back.
  void typeChoiceSetsTheLength() {
    QFETCH(QString, type);
    QFETCH(QString, length);
    QFETCH(bool, editable);
    OpenSite();
    Tree().setCurrentItem(Table(1));
    WithFieldDialog(
        [&](DlgField& dialog) {
          dialog.type()->setCurrentIndex(0);  // int first: the next choice must undo it
          dialog.type()->setCurrentText(type);
          QCOMPARE(dialog.length()->text(), length);
          QCOMPARE(dialog.length()->isEnabled(), editable);
          dialog.reject();
        },
        [this] { Local()->OnAddField(); });
  }

  // A decimal field added by hand gets the length "Add tables from database" proposes for its
  // column: the declared digits the user types, or 38 for a column declared without any.
  void aHandAddedDecimalTakesTheLengthDiscoveryProposes_data() {
    // Each row pairs a declared column type with what a user would type for it. For NUMERIC(10,2)
    // that is 10, the digits before the comma; an emptied length and a 0 both stand for a
    // declaration without digits.
    QTest::addColumn<QString>("declared");
    QTest::addColumn<QString>("typed");
    QTest::newRow("numeric(10,2)") << "NUMERIC(10,2)" << "10";
    QTest::newRow("decimal(5)") << "DECIMAL(5)" << "5";
    QTest::newRow("no digits, length emptied") << "NUMERIC" << "";
    QTest::newRow("no digits, length 0") << "DECIMAL" << "0";
  }
  void aHandAddedDecimalTakesTheLengthDiscoveryProposes() {
    QFETCH(QString, declared);
    QFETCH(QString, typed);
    OpenSite();
    Tree().setCurrentItem(Table(1));
    WithFieldDialog(
        [&](DlgField& dialog) {
          Type(dialog.name(), "price");
          dialog.type()->setCurrentText("decimal");
          QVERIFY(dialog.length()->isEnabled());
          Type(dialog.length(), typed);
          dialog.Ok();
          QCOMPARE(dialog.result(), int(QDialog::Accepted));
        },
        [this] { Local()->OnAddField(); });
    // The expected length is asked of ProposeField and not written out here, so the test fails as
    // soon as the dialog and the discovery disagree, whichever of them was changed.
    const FieldDef proposed = SchemaDiscovery::ProposeField(u"price", FromQString(declared), true,
                                                            false, DbEngine::Sqlite);
    // Without this check the lengths could be compared for a declaration that discovery maps to
    // some other type.
    QVERIFY(proposed.type == u"decimal");
    const QString length = QString::number(proposed.length);
    QCOMPARE(Row(Local()->list(), 1), QStringList({"price", "decimal", length, "", ""}));
    QCOMPARE(Row(Remote()->list(), 1), QStringList({"price", "decimal", length, "", ""}));
    Tree().setCurrentItem(Node());
    QCOMPARE(SchemaOnDisk().targets[1].fields[1].length, proposed.length);
  }

  // Unlike adding and deleting, modifying touches one page only: the row of the partner list keeps
  // its name, key mark and condition. Type and length are locked in the dialog and so stay equal
  // on both sides.
  void modifyChangesOneRowOnThisPage() {
    OpenSite();
    Tree().setCurrentItem(Table(0));
    Local()->list()->topLevelItem(2)->setSelected(true);
    // The menu owns the action that is triggered below, so the pointer has to stay alive until the
    // dialog has been run.
    std::unique_ptr<QMenu> menu = Local()->PrepareFieldMenu(PointOfRow(Local(), 2));
    WithFieldDialog(
        [](DlgField& dialog) {
          QCOMPARE(dialog.name()->text(), QString("amount"));
          QCOMPARE(dialog.type()->currentText(), QString("double"));
          QCOMPARE(dialog.length()->text(), QString("8"));
          QCOMPARE(dialog.condition()->text(), QString(""));
          QVERIFY(!dialog.add_next()->isEnabled() && !dialog.type()->isEnabled() &&
                  !dialog.length()->isEnabled());
          Type(dialog.name(), "Amount");  // only the case changed: the row itself is found
          dialog.Ok();
          Type(dialog.name(), "SHOP");
          dialog.Ok();
          Type(dialog.name(), "total");
          dialog.key()->setChecked(true);
          Type(dialog.condition(), "total<>0");
          dialog.Ok();
        },
        [&] { menu->findChild<QAction*>("actionModifyField")->trigger(); });
    // Amount clashes with the row's own amount and SHOP with shop, each with one message; total is
    // free and ends the dialog.
    QCOMPARE(toolkit_->messages().size(), size_t{2});
    QCOMPARE(toolkit_->messages()[0].caption, QString("Modify field error"));
    QCOMPARE(Row(Local()->list(), 2), QStringList({"total", "double", "8", "yes", "total<>0"}));
    QCOMPARE(Row(Remote()->list(), 2), QStringList({"amount", "double", "8", "", "amount>0"}));
  }

  // Keeping the name exactly as it was must pass, although a change of its case alone is refused
  // as a duplicate.
  void modifyKeepsAnUnchangedName() {
    OpenSite();
    Tree().setCurrentItem(Table(1));
    Local()->list()->topLevelItem(0)->setSelected(true);
    std::unique_ptr<QMenu> menu = Local()->PrepareFieldMenu(PointOfRow(Local(), 0));
    WithFieldDialog([](DlgField& dialog) { dialog.Ok(); },
                    [&] { menu->findChild<QAction*>("actionModifyField")->trigger(); });
    QVERIFY(toolkit_->messages().empty());
    QCOMPARE(Row(Local()->list(), 0), QStringList({"item", "varchar", "50", "", ""}));
  }

  // Delete Field is enabled whenever the point lies on a row, selected or not. Modify Field needs
  // exactly one selected row as well. The last two cases both have only row 2 selected and differ
  // in the point: row 0 gives no Modify Field, row 3 does.
  void fieldMenuEnabling_data() {
    QTest::addColumn<int>("row");  // -1: below the rows
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<bool>("modify");
    QTest::addColumn<bool>("remove");
    QTest::newRow("empty area") << -1 << QList<int>{} << false << false;
    QTest::newRow("one row selected, under the point") << 1 << QList<int>{1} << true << true;
    QTest::newRow("two rows selected") << 1 << QList<int>{1, 2} << false << true;
    QTest::newRow("nothing selected") << 2 << QList<int>{} << false << true;
    QTest::newRow("first row unselected, another selected") << 0 << QList<int>{2} << false << true;
    QTest::newRow("another row under the point") << 3 << QList<int>{2} << true << true;
  }
  void fieldMenuEnabling() {
    QFETCH(int, row);
    QFETCH(QList<int>, selected);
    QFETCH(bool, modify);
    QFETCH(bool, remove);
    OpenSite();
    Tree().setCurrentItem(Table(0));
    QTreeWidget* list = Local()->list();
    list->clearSelection();
    for (int r : selected) list->topLevelItem(r)->setSelected(true);
    // For the empty area the point lies three pixels above the lower edge of the viewport, so the
    // list has to be taller than its four rows.
    const QPoint point = row >= 0 ? PointOfRow(Local(), row)
                                  : QPoint(5, list->viewport()->height() - 3);
    std::unique_ptr<QMenu> menu = Local()->PrepareFieldMenu(point);
    QVERIFY(menu != nullptr);
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    QCOMPARE(texts, QStringList({"Add Field", "Modify Field", "Delete Field"}));
    QVERIFY(menu->actions()[0]->isEnabled());
    QCOMPARE(menu->actions()[1]->isEnabled(), modify);
    QCOMPARE(menu->actions()[2]->isEnabled(), remove);
    // A point outside the list yields no menu at all, in contrast to the empty area below the
    // rows, where a menu with Add Field enabled is still made.
    QVERIFY(Local()->PrepareFieldMenu(QPoint(-5, -5)) == nullptr);
  }

  // The partner's rows go by position and not by name. Rows 0 and 2 are removed on both sides, and
  // the rows left over are still partners although one is called shop here and shop_code there.
  void deleteRemovesSelectedRowsOnBothPages() {
    OpenSite();
    Tree().setCurrentItem(Table(0));
    dlg_->tabs().setCurrentIndex(1);
    QTreeWidget* remote = Remote()->list();
    remote->topLevelItem(0)->setSelected(true);
    remote->topLevelItem(2)->setSelected(true);
    std::unique_ptr<QMenu> menu = Remote()->PrepareFieldMenu(PointOfRow(Remote(), 2));
    menu->findChild<QAction*>("actionDeleteField")->trigger();
    QCOMPARE(Column(remote, 0), QStringList({"shop_code", "sold_at"}));
    QCOMPARE(Column(Local()->list(), 0), QStringList({"shop", "sold_at"}));
    // Selecting the other table commits the pages of this one. The next checks read the pair in
    // memory and not the file.
    Tree().setCurrentItem(Table(1));
    QCOMPARE(Pair().targets[0].fields.size(), size_t{2});
    QVERIFY(Pair().sources[0].fields[0].name == u"shop_code");
  }

  // A table without fields is still a table: the pair stays in the schema file with two empty
  // field lists, so the tables keep their positions.
  void deletingEveryFieldKeepsThePair() {
    OpenSite();
    Tree().setCurrentItem(Table(1));
    Local()->list()->selectAll();
    Local()->OnDeleteField();
    Tree().setCurrentItem(Node());
    const SchemaPair disk = SchemaOnDisk();
    QCOMPARE(disk.targets.size(), size_t{2});
    QVERIFY(disk.targets[1].fields.empty() && disk.sources[1].fields.empty());
  }

  // A known operation ticks its boxes and leaves the page unmodified. An unknown word such as
  // merge is shown as insert and update and marks the page as changed at once, so the next commit
  // replaces the word even if the user touches nothing.
  void tableMatchLoadsAndCommits_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("insert");
    QTest::addColumn<bool>("update");
    QTest::addColumn<bool>("modified");
    QTest::newRow("insert") << "insert" << true << false << false;
    QTest::newRow("update") << "update" << false << true << false;
    QTest::newRow("update_insert") << "update_insert" << true << true << false;
    QTest::newRow("other word") << "merge" << true << true << true;
  }
  void tableMatchLoadsAndCommits() {
    QFETCH(QString, operation);
    QFETCH(bool, insert);
    QFETCH(bool, update);
    QFETCH(bool, modified);
    OpenSite();
    // Only the target half is changed, before the page is created, so the boxes must follow that
    // half.
    Pair().targets[1].operation = FromQString(operation);
    Tree().setCurrentItem(Table(1));
    QCOMPARE(Match()->LocalTable()->text(), QString("stock"));
    QCOMPARE(Match()->insert()->isChecked(), insert);
    QCOMPARE(Match()->update()->isChecked(), update);
    QCOMPARE(Match()->IsModified(), modified);
    dlg_->CommitPages();
    // The commit writes the operation into the source half too, although the odd word stood in the
    // target half only.
    if (modified) QVERIFY(Pair().sources[1].operation == u"update_insert");
  }

  // Mirror only where it works: a node that sends changed rows only, and key fields.
  void mirrorIsOfferedOnlyWhereItWorks() {
    OpenSite();
    Tree().setCurrentItem(Table(0));
    QVERIFY(!Match()->mirror()->isEnabled());  // the node sends every row
    // The selection goes to the node before its setting changes, so the page created for the next
    // table is the first to see the new value.
    Tree().setCurrentItem(Node());
    Tree().FindNode(u"n1")->settings[u"rows"] = u"changes";
    Tree().setCurrentItem(Table(1));
    QVERIFY(!Match()->mirror()->isEnabled());  // stock has no key fields
    Tree().setCurrentItem(Table(0));
    QVERIFY(Match()->mirror()->isEnabled() && !Match()->mirror()->isChecked());
    // Both boxes are ticked at first, so this click leaves update alone; the click on mirror then
    // has to tick insert again.
    Match()->insert()->click();
    Match()->mirror()->click();  // and inserts and updates again
    QVERIFY(Match()->insert()->isChecked() && Match()->update()->isChecked());
    Tree().setCurrentItem(Node());
    QVERIFY(SchemaOnDisk().targets[0].operation == u"mirror");
    // Both halves of the pair carry the operation, so either side reading the file finds mirror.
    QVERIFY(SchemaOnDisk().sources[0].operation == u"mirror");

    Tree().setCurrentItem(Table(0));
    // The file's mirror is recognised when loading and, unlike an unknown word, does not mark the
    // page as changed.
    QVERIFY(Match()->mirror()->isChecked() && !Match()->IsModified());
    Match()->update()->click();  // insert only: no longer mirror
    QVERIFY(!Match()->mirror()->isChecked());
    dlg_->CommitPages();
    QVERIFY(Pair().targets[0].operation == u"insert");

    // A mirror table of a node that no longer sends changed rows only shows what it is, and
    // becomes update_insert once edited.
    Pair().targets[0].operation = u"mirror";
    Tree().FindNode(u"n1")->settings[u"rows"] = u"all";
    // The detour by table 1 is needed to get a new page: setting the item that is already current
    // would change nothing, and the old page would go on showing the old setting.
    Tree().setCurrentItem(Table(1));
    Tree().setCurrentItem(Table(0));
    QVERIFY(Match()->mirror()->isChecked() && !Match()->mirror()->isEnabled());
    // Two clicks leave the box as it was, but the page now counts as edited. As mirror is not
    // available for this node any more, the commit writes what the two ticked boxes mean,
    // update_insert.
    Match()->insert()->click();
    Match()->insert()->click();
    dlg_->CommitPages();
    QVERIFY(Pair().targets[0].operation == u"update_insert");
  }

  void newPairIsWrittenAsUpdateInsert() {
    OpenSite();
    Tree().setCurrentItem(Node());
    dlg_->OnAddTable();
    Tree().setCurrentItem(Table(2));
    QVERIFY(Match()->insert()->isChecked() && Match()->update()->isChecked());
    // The page of a new table counts as changed from the start, so leaving it is enough to write
    // the operation without any click by the user.
    QVERIFY(Match()->IsModified());
    Tree().setCurrentItem(Node());
    const SchemaPair disk = SchemaOnDisk();
    QCOMPARE(disk.targets.size(), size_t{3});
    QVERIFY(disk.targets[2].operation == u"update_insert");
    QVERIFY(disk.sources[2].operation == u"update_insert");
    // The new table comes third, behind the two of the example, but its name does not follow its
    // position.
    QVERIFY(disk.sources[2].name == u"table1");
  }

  // The table starts as insert only, so one click clears both boxes. No operation word stands for
  // neither, so the commit keeps the old one although the page counts as modified.
  void uncheckingBothBoxesKeepsTheOperation() {
    OpenSite();
    Tree().setCurrentItem(Table(1));
    Match()->insert()->click();
    QVERIFY(!Match()->insert()->isChecked() && !Match()->update()->isChecked());
    QVERIFY(Match()->IsModified());
    dlg_->CommitPages();
    QVERIFY(Pair().targets[1].operation == u"insert");
  }

  // The tree item shows the local name. Changing the remote name alone therefore leaves the item
  // as it is, while a new local name must appear there once the page is committed.
  void renamingTheLocalTableRenamesTheItem() {
    OpenSite();
    Tree().setCurrentItem(Table(1));
    Type(Match()->RemoteTable(), "remote_stock");
    Tree().setCurrentItem(Table(0));
    QCOMPARE(Table(1)->text(0), QString("stock"));
    QVERIFY(Pair().sources[1].name == u"remote_stock");

    dlg_->tabs().setCurrentIndex(2);
    Type(Match()->LocalTable(), "stock2");
    // The table had both boxes ticked, so clearing update leaves insert. The new name and the new
    // operation are committed together by the selection that follows.
    Match()->update()->click();
    Tree().setCurrentItem(Table(1));
    QCOMPARE(Table(0)->text(0), QString("stock2"));
    QVERIFY(Pair().targets[0].name == u"stock2");
    QVERIFY(Pair().targets[0].operation == u"insert");
  }

  // A comma separates the parts of a schema line and so cannot be part of a name. The keys arrive
  // one by one: a is taken, the comma is dropped with one message, and b is taken, which gives ab.
  void schemaCharactersAreRefused() {
    OpenSite();
    Tree().setCurrentItem(Table(1));
    Type(Match()->LocalTable(), "a,b");
    QCOMPARE(Match()->LocalTable()->text(), QString("ab"));
    QCOMPARE(toolkit_->messages().size(), size_t{1});
    QVERIFY(toolkit_->messages()[0].text.startsWith("The character \",\" cannot be used here"));
  }

  // Follows one node from its empty pages to the saved files and reads those back with the code
  // the server and the client use, so a format that the editor alone understands would fail here.
  void aNodeEditedThroughItsPagesServesTheServerAndTheClient() {
    // With the test folder as root, the file page can derive the short path /Site2.shm from the
    // full one; both forms are expected in the saved node. It is set before the node's pages
    // exist.
    qputenv("QUAY_FTP_ROOT", dir_->path().toUtf8());
    OpenSite();
    // n2: FTP, database, files, status; then a table with two fields.
    QTreeWidgetItem* n2 = Root()->child(1);
    // A node has four pages in a fixed order, FTP, database, files and status, and the casts below
    // depend on it.
    Tree().setCurrentItem(n2);
    auto* ftp = static_cast<DlgFtpServer*>(dlg_->tabs().widget(0));
    Type(ftp->user(), "upload");
    Type(ftp->password(), "secret");
    Type(ftp->server(), "127.0.0.1");
    Type(ftp->port(), "2121");
    auto* db = static_cast<DlgRemoteDB*>(dlg_->tabs().widget(1));
    Type(db->fields().provider(), "SQLite");
    Type(db->fields().DataSource(), "/srv/site2.db");
    auto* files = static_cast<DlgFile*>(dlg_->tabs().widget(2));
    // The answer must be queued before the page asks; with an empty queue the chooser counts as
    // cancelled and no path is set.
    toolkit_->AnswerChooser(Path("Site2.shm"));
    files->ChooseSchemaFile();
    toolkit_->AnswerChooser(Path("Site2.dat"));
    files->ChooseDataFile();
    auto* status = static_cast<DlgStatus*>(dlg_->tabs().widget(3));
    Type(status->descriptor(), "second site");
    dlg_->OnAddTable();
    // The new schema path: the first click on the table re-reads the node and stays on it.
    Tree().setCurrentItem(n2->child(0));
    // The current item is the node again, so the table's pages do not exist yet and the accessors
    // for them may be used only after the second selection.
    QCOMPARE(Tree().currentItem(), n2);
    QVERIFY(toolkit_->messages().empty());
    Tree().setCurrentItem(n2->child(0));
    Type(Match()->LocalTable(), "orders");
    Type(Match()->RemoteTable(), "orders");
    Match()->update()->click();  // insert only
    // Two separate dialog sessions this time, each ended by Ok. The field note keeps the proposed
    // type and length, varchar and 20, and order_id gets length 4 through the choice of int.
    for (const char* name : {"order_id", "note"}) {
      WithFieldDialog(
          [name](DlgField& dialog) {
            Type(dialog.name(), name);
            if (QString(name) == "order_id") {
              dialog.type()->setCurrentText("int");
              dialog.key()->setChecked(true);
            }
            dialog.Ok();
          },
          [this] { Local()->OnAddField(); });
    }
    // The table is still selected with uncommitted edits, so saving has to commit its pages before
    // it writes the server file and the schema.
    dlg_->OnSave();
    QVERIFY(toolkit_->messages().empty());

    // The server's reader finds the node with every setting.
    Mutex lock;
    // The server file is given the mutex at construction, so the mutex is declared first and
    // outlives it. The node pointer below is used only while the server object exists.
    ServerFile server(lock);
    std::u16string error;
    QCOMPARE(server.ReadServerFile(FromQString(Path("quaycfg.app")), error), 0);
    const ServerNode* node = server.Node(u"n2");
    QVERIFY(node != nullptr);
    // The empty user and password of the database are written out as empty parts and not left
    // away, and the FTP entry ends with a colon behind the port.
    const std::map<std::u16string, std::u16string> expected = {
        {u"ftp", u"upload:secret:127.0.0.1:2121:"},
        {u"connect", u"Provider=SQLite;Data Source=/srv/site2.db;User Id=;Password=;"},
        {u"schemafile", u"/Site2.shm"},
        {u"schemafileex", FromQString(Path("Site2.shm"))},
        {u"datafile", u"/Site2.dat"},
        {u"datafileex", FromQString(Path("Site2.dat"))},
        {u"status", u"active"},
        {u"descriptor", u"second site"}};
    for (const auto& [key, value] : expected) QCOMPARE(ToQString(node->settings.at(key)), ToQString(value));
    // Together with the loop, which looks up every expected key, the equal size shows that the
    // node has no further settings.
    QCOMPARE(node->settings.size(), expected.size());

    // The schema file, byte for byte, and both halves as the server and the client read them.
    QCOMPARE(ReadBytes(Path("Site2.shm")),
             std::string("\xFF\xFE", 2) +
                 EncodeUtf16Le(u"table=orders,insert:orders,insert\r\n"
                               u"field=order_id,int,4,key,:order_id,int,4,key,\r\n"
                               u"field=note,varchar,20,,:note,varchar,20,,\r\n"));
    // Loads each half by itself, as its reader does. Both must give the same two fields, because
    // fields added on one page are added on the other.
    for (SchemaSide side : {SchemaSide::Target, SchemaSide::Source}) {
      SchemaSet set;
      QCOMPARE(LoadSchema(FromQString(Path("Site2.shm")), side, set, error), 0);
      QCOMPARE(set.size(), size_t{1});
      QCOMPARE(set[0].fields.size(), size_t{2});
      QVERIFY(set[0].fields[0].IsKey() && set[0].fields[0].length == 4);
    }
    // The data file was only chosen and never given content, yet it must exist after saving.
    QVERIFY(Exists(Path("Site2.dat")));
  }
};

// Makes the QApplication that the widgets need and runs the private slots as tests. The moc file
// is included below because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_MAIN(TablePagesTest)
#include "table_pages_test.moc"
