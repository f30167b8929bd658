// Tests of the main window: the selection protocol, the file commands with their prompts and
// retries, the tree's context menu and its commands.
#include "editor/nodesmith_dlg.h"

#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "editor/editor_test_support.h"
#include "editor/qt_text.h"
#include "editor/scripted_toolkit.h"
#include "editor/tree_server_file.h"
#include "shared/schema_file.h"
#include "shared/utf16_file.h"

using namespace quay;
using namespace quay::editor_test;

// The answer tables of the open and exit tests hold MessageAnswer values in their columns, and
// QTest::addColumn and QFETCH handle a column type through the Qt metatype system. The macro
// specialises a Qt template, so it stands at global scope and before the first use.
Q_DECLARE_METATYPE(quay::MessageAnswer)

namespace {

// Types `name` into the node name dialog and presses OK.
ScriptedToolkit::DialogScript TypeName(const QString& name, bool clear = false) {
  // Both values are captured by copy because the script runs later, when a command opens its
  // dialog. By then a temporary passed as `name` has gone.
  return [name, clear](QDialog& dialog) {
    auto* edit = dialog.findChild<QLineEdit*>("nodeName");
    // On failure QVERIFY returns from this lambda only, not from the test that queued it. The test
    // function then goes on to its own checks.
    QVERIFY(edit != nullptr);
    // keyClicks types at the cursor and does not replace what is there. With the old text
    // selected, "n1" becomes "north"; without that the two texts would be joined.
    if (clear) edit->selectAll();
    QTest::keyClicks(edit, name);
    dialog.findChild<QPushButton*>("okButton")->click();
  };
}

}  // namespace

// Tests drive the window through its commands or through simulated input, with every question
// answered by the scripted toolkit. Answers are queued before the command that asks, because the
// command asks and finishes within the call; the toolkit's records of messages, choosers and
// dialogs are checked afterwards. Qt Test runs init() and cleanup() around each test function and
// each data row, so no row depends on the window of another.
class NodesmithDlgTest : public EditorWindowTest {
  Q_OBJECT

 private:
  // Looks the node up by its position under the root at each call, so the result follows
  // deletions: once n1 is deleted, Node(0) is n2.
  QTreeWidgetItem* Node(int i) { return Root()->child(i); }
  QStringList TabTexts() {
    QStringList out;
    for (int i = 0; i < dlg_->tabs().count(); ++i) out << dlg_->tabs().tabText(i);
    return out;
  }
  QStringList ChildTexts(QTreeWidgetItem* item) {
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i) out << item->child(i)->text(0);
    return out;
  }
  static QStringList Texts(const QList<QTreeWidgetItem*>& items) {
    QStringList out;
    for (QTreeWidgetItem* item : items) out << item->text(0);
    return out;
  }
  QString CurrentTab() { return dlg_->tabs().tabText(dlg_->tabs().currentIndex()); }
  // Returns a reference, so the QtTest macros cannot be used here: their bare return on failure
  // does not compile in a function with a result. qFatal ends the whole test run instead.
  const ScriptedToolkit::Message& OnlyMessage() {
    if (toolkit_->messages().size() != 1) qFatal("expected exactly one message");
    return toolkit_->messages()[0];
  }

  // The sample site: application "central", node n1 with tables a and b, node n2 without
  // schema, both with status and descriptor (so that their pages load unchanged); written by
  // the server's writer at site/quaycfg.app and opened.
  void OpenSample() {
    // Most tests start here. A failed check below leaves only this helper, not the calling test,
    // so the first failure reported is the one to look at.
    QDir(dir_->path()).mkdir("site");
    SchemaPair pair;
    AddPair(pair, u"a", u"ra");
    AddPair(pair, u"b", u"rb");
    // The schema must be on disk before the server file is opened, since n1's table items are read
    // from it. The pairs go in as a, then b, so child(0) of n1 is "a" and child(1) is "b".
    WriteSchemaFile(Path("site/n1.shm"), pair);
    ServerNode n1;
    n1.name = u"n1";
    n1.settings = {{u"schemafileex", FromQString(Path("site/n1.shm"))},
                   {u"datafileex", FromQString(Path("site/n1.dat"))},
                   {u"status", u"active"},
                   {u"descriptor", u"north"}};
    ServerNode n2;
    n2.name = u"n2";
    n2.settings = {{u"status", u"test"}, {u"descriptor", u"south"}};
    std::u16string error;
    QCOMPARE(WriteServerFile(FromQString(Path("site/quaycfg.app")), u"central",
                             {{u"logfile", u"/var/log/quay.log"}}, {{u"n1", n1}, {u"n2", n2}},
                             error),
             0);
    dlg_->OpenServerFile(Path("site/quaycfg.app"));
    QVERIFY(toolkit_->messages().empty());
    // Fixes the order the tests index by: Node(0) is n1 with its two tables, Node(1) is n2 with
    // none.
    QCOMPARE(ChildTexts(Root()), QStringList({"n1", "n2"}));
  }
  QString SitePath() const { return Path("site/quaycfg.app"); }
  // Searches the raw bytes for the encoded node line instead of loading the file, so a check of
  // what was saved does not lean on the reading code.
  bool FileHasNode(const QString& path, const std::u16string& node) {
    const std::string bytes = ReadBytes(path);
    return bytes.find(EncodeUtf16Le(Line(u"node", node))) != std::string::npos;
  }
  // Where `item` shows in the tree's viewport (its parents are expanded first).
  QPoint PointOf(QTreeWidgetItem* item) {
    // visualItemRect is empty for an item under a collapsed parent, and a click at its centre
    // would miss the item. The point holds only for the present layout: expanding, adding or
    // removing rows above the item makes it stale, so tests ask for it just before they click.
    for (QTreeWidgetItem* up = item->parent(); up != nullptr; up = up->parent())
      up->setExpanded(true);
    return Tree().visualItemRect(item).center();
  }

 private slots:
  void init() {
    OpenWindow(true);
  }
  void cleanup() {
    CloseWindow();
  }

  void startsEmpty() {
    QCOMPARE(dlg_->windowTitle(), QString("Nodesmith"));
    QCOMPARE(Tree().topLevelItemCount(), 0);
    QCOMPARE(dlg_->tabs().count(), 0);
    QVERIFY(dlg_->CurrentPath().isEmpty());
    QVERIFY(!dlg_->ServerFileModified());
    auto* exit = dlg_->findChild<QPushButton*>("exitButton");
    QVERIFY(exit != nullptr);
    QCOMPARE(exit->text(), QString("Exit"));
    QStringList file_menu;
    for (QAction* action : dlg_->findChild<QMenu*>("fileMenu")->actions())
      file_menu << action->text();
    // The whole list is compared, so an extra entry fails too, even a separator, which would show
    // up as an empty text.
    QCOMPARE(file_menu, QStringList({"Open", "Save", "Save as..."}));
  }

  void selectionShowsThePagesOfEachLevel() {
    OpenSample();
    // setCurrentItem emits the same current-item signal as a click, so the window's selection
    // protocol runs here as it does for a user.
    Tree().setCurrentItem(Root());
    QCOMPARE(TabTexts(), QStringList({"Local DB INFO", "Log File"}));
    Tree().setCurrentItem(Node(0));
    QCOMPARE(TabTexts(), QStringList({"Ftp INFO", "Remote DB INFO", "File INFO", "Node INFO"}));
    QCOMPARE(dlg_->tabs().currentIndex(), 0);
    // The same level keeps the tab.
    dlg_->tabs().setCurrentIndex(2);
    Tree().setCurrentItem(Node(1));
    QCOMPARE(CurrentTab(), QString("File INFO"));
    // Another level starts at its first tab.
    Tree().setCurrentItem(Node(0)->child(1));
    QCOMPARE(TabTexts(), QStringList({"Local Table", "Remote Table", "Table Match"}));
    QCOMPARE(CurrentTab(), QString("Local Table"));
    dlg_->tabs().setCurrentIndex(2);
    Tree().setCurrentItem(Node(0)->child(0));
    QCOMPARE(CurrentTab(), QString("Table Match"));
    // Three pages for a table item, after several selections on different levels: the pages of
    // earlier items do not pile up.
    QCOMPARE(dlg_->pages().size(), size_t{3});
  }

  void selectionIsRefusedForATableOfAReloadedNode() {
    OpenSample();
    Tree().setCurrentItem(Node(0));
    dlg_->tabs().setCurrentIndex(2);
    SchemaPair other;
    AddPair(other, u"x", u"rx");
    AddPair(other, u"y", u"ry");
    AddPair(other, u"z", u"rz");
    WriteSchemaFile(Path("site/other.shm"), other);
    // Changes the setting directly and then sets the mark by hand. The mark is what makes the next
    // selection re-read the node; the changed setting alone does not tell the window.
    Tree().FindNode(u"n1")->settings[u"schemafileex"] = FromQString(Path("site/other.shm"));
    dlg_->SetSchemaPathChanged();

    // The requested item is n1's old table "a". The reload replaces a and b with x, y and z, so
    // the item asked for no longer exists by the time the selection could take effect, and n1
    // stays current.
    Tree().setCurrentItem(Node(0)->child(0));
    QCOMPARE(Tree().currentItem(), Node(0));
    QCOMPARE(ChildTexts(Node(0)), QStringList({"x", "y", "z"}));
    QCOMPARE(TabTexts(), QStringList({"Ftp INFO", "Remote DB INFO", "File INFO", "Node INFO"}));
    // The pages are built again for n1 after the reload, and tab 2 is kept because the level has
    // not changed.
    QCOMPARE(CurrentTab(), QString("File INFO"));
    // With the mark still set, the next selection would reload n1 and refuse its table again, and
    // no table of n1 could ever be reached.
    QVERIFY(!dlg_->SchemaPathChanged());
    // The next selection goes through.
    Tree().setCurrentItem(Node(0)->child(2));
    QCOMPARE(Tree().currentItem()->text(0), QString("z"));
    QCOMPARE(CurrentTab(), QString("Local Table"));
  }

  // The user's way to the refusal: a new schema file chosen on n1's file page, then a mouse
  // click on n1's old table "b". The reload moves the rows, so the pointer then lies on another
  // item; the highlighted row must still be n1, whose pages stay open.
  void aRefusedClickLeavesTheShownNodeHighlighted_data() {
    QTest::addColumn<QStringList>("tables");
    QTest::newRow("fewer tables") << QStringList({"x"});
    QTest::newRow("as many tables") << QStringList({"x", "y"});
    QTest::newRow("more tables") << QStringList({"x", "y", "z"});
  }
  // The visible rows are root, n1, a, b, n2, so the click lies on the fourth row. With n1 still
  // expanded after the reload, that row is n2 when there is one new table, and "y" when there are
  // two or three. Each case puts a different item under the pointer while the mouse event is still
  // being handled.
  void aRefusedClickLeavesTheShownNodeHighlighted() {
    QFETCH(QStringList, tables);
    OpenSample();
    SchemaPair other;
    for (const QString& table : tables)
      AddPair(other, FromQString(table), FromQString("r" + table));
    WriteSchemaFile(Path("site/other.shm"), other);
    QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, PointOf(Node(0)));
    QCOMPARE(Tree().currentItem(), Node(0));
    dlg_->tabs().setCurrentIndex(2);
    // The button's click handler asks for the file within click(), so the answer has to be queued
    // first.
    toolkit_->AnswerChooser(Path("site/other.shm"));
    dlg_->tabs().currentWidget()->findChild<QPushButton*>("chooseSchemaButton")->click();
    QVERIFY(dlg_->SchemaPathChanged());

    // Taken while the old tables are still shown; the reload happens inside the click that uses
    // it.
    const QPoint b = PointOf(Node(0)->child(1));
    QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, b);
    QCOMPARE(ChildTexts(Node(0)), tables);
    QCOMPARE(Tree().currentItem(), Node(0));
    QCOMPARE(Texts(Tree().selectedItems()), QStringList({"n1"}));
    // The texts are compared first because they make a readable failure; the pointers then prove
    // that it is the same item and not another with an equal name.
    QCOMPARE(Tree().selectedItems(), QList<QTreeWidgetItem*>({Node(0)}));
    // Qt keeps the current index and the selection as separate states. A row can be current
    // without being highlighted, so both are checked.
    QVERIFY(Tree().selectionModel()->isSelected(Tree().currentIndex()));
    QCOMPARE(TabTexts(), QStringList({"Ftp INFO", "Remote DB INFO", "File INFO", "Node INFO"}));

    // What is typed now belongs to n1, and moving on commits it there.
    dlg_->tabs().setCurrentIndex(3);
    auto* descriptor = dlg_->tabs().currentWidget()->findChild<QLineEdit*>();
    QVERIFY(descriptor != nullptr);
    descriptor->selectAll();
    QTest::keyClicks(descriptor, "typed");
    QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, PointOf(Node(1)));
    QCOMPARE(Tree().currentItem(), Node(1));
    QCOMPARE(Tree().selectedItems(), QList<QTreeWidgetItem*>({Node(1)}));
    QVERIFY(Tree().FindNode(u"n1")->settings.at(u"descriptor") == u"typed");
    // n2 keeps "south", which shows that the typed text was committed to the node whose pages were
    // open and not to the node just clicked.
    QVERIFY(Tree().FindNode(u"n2")->settings.at(u"descriptor") == u"south");
  }

  // A click that reaches no other item leaves the shown item's pages open, so its row stays
  // highlighted: the empty area below the rows, and Ctrl on the highlighted row.
  void aClickOnNoOtherItemKeepsTheShownItemHighlighted_data() {
    QTest::addColumn<bool>("belowTheRows");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("below the rows") << true << Qt::KeyboardModifiers();
    QTest::newRow("below the rows with Ctrl") << true << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Ctrl on the highlighted row")
        << false << Qt::KeyboardModifiers(Qt::ControlModifier);
  }
  void aClickOnNoOtherItemKeepsTheShownItemHighlighted() {
    QFETCH(bool, belowTheRows);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    OpenSample();
    QTreeWidgetItem* b = Node(0)->child(1);
    QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, PointOf(b));
    QCOMPARE(Tree().currentItem(), b);
    const QStringList tablePages({"Local Table", "Remote Table", "Table Match"});
    QCOMPARE(TabTexts(), tablePages);

    const QPoint point =
        belowTheRows ? QPoint(Tree().viewport()->width() / 2, Tree().viewport()->height() - 3)
                     : PointOf(b);
    // Makes sure the rows do not reach down to the chosen point, three pixels above the lower
    // edge. Otherwise the click would select an item and the case would test something else.
    if (belowTheRows) QVERIFY(Tree().itemAt(point) == nullptr);
    // Ctrl on a selected row normally deselects it in Qt while it stays the current item. The
    // pages would then belong to a row that is no longer highlighted.
    QTest::mouseClick(Tree().viewport(), Qt::LeftButton, modifiers, point);
    QCOMPARE(Tree().currentItem(), b);
    QCOMPARE(Tree().selectedItems(), QList<QTreeWidgetItem*>({b}));
    QCOMPARE(TabTexts(), tablePages);
    // The keyboard's Ctrl+Space on the highlighted row neither.
    Tree().setFocus();
    QTest::keyClick(&Tree(), Qt::Key_Space, Qt::ControlModifier);
    QCOMPARE(Tree().selectedItems(), QList<QTreeWidgetItem*>({b}));
    if (!belowTheRows) return;
    // Nor does a press dragged along the empty area.
    QTest::mousePress(Tree().viewport(), Qt::LeftButton, modifiers, point);
    // Moves sideways only, so the pointer stays at the same height below the rows and the drag
    // crosses no item.
    QTest::mouseMove(Tree().viewport(), point - QPoint(20, 0));
    QTest::mouseRelease(Tree().viewport(), Qt::LeftButton, modifiers, point - QPoint(20, 0));
    QCOMPARE(Tree().selectedItems(), QList<QTreeWidgetItem*>({b}));
    QCOMPARE(TabTexts(), tablePages);
  }

  // The new path names a file that does not exist, so the reload fails with one message and leaves
  // n1 without tables. The selection still moves, because n2 is not one of the tables that the
  // reload removed.
  void selectionOfAnotherNodeAfterAPathChangeReloadsAndMoves() {
    OpenSample();
    Tree().setCurrentItem(Node(0));
    Tree().FindNode(u"n1")->settings[u"schemafileex"] = FromQString(Path("site/none.shm"));
    dlg_->SetSchemaPathChanged();
    Tree().setCurrentItem(Node(1));
    QCOMPARE(Tree().currentItem(), Node(1));
    QCOMPARE(Node(0)->childCount(), 0);
    QCOMPARE(OnlyMessage().caption, QString("error"));
  }

  void openAsksForAServerFile() {
    QDir(dir_->path()).mkdir("site");
    WriteUtf16File(Path("site/quaycfg.app"), Line(u"app", u"central") + Line(u"node", u"n1"));
    toolkit_->AnswerChooser(Path("site/quaycfg.app"));
    dlg_->OnOpen();
    QVERIFY(toolkit_->messages().empty());
    QCOMPARE(toolkit_->choosers().size(), size_t{1});
    const ChooserRequest& request = toolkit_->choosers()[0];
    QVERIFY(request.kind == ChooserKind::Open);
    QCOMPARE(request.filter, QString("server file(*.app)|*.app||"));
    QCOMPARE(request.defaultExtension, QString("app"));
    QCOMPARE(request.proposedName, QString("./quaycfg.app"));
    QCOMPARE(dlg_->CurrentPath(), Path("site/quaycfg.app"));
    QCOMPARE(ChildTexts(Root()), QStringList({"n1"}));
  }

  void openWithChangesAsksToSave_data() {
    QTest::addColumn<MessageAnswer>("answer");
    QTest::newRow("yes") << MessageAnswer::Yes;
    QTest::newRow("no") << MessageAnswer::No;
    QTest::newRow("cancel") << MessageAnswer::Cancel;
  }
  void openWithChangesAsksToSave() {
    QFETCH(MessageAnswer, answer);
    OpenSample();
    QCOMPARE(Tree().AddNode(u"n3"), 0);
    // AddNode on the tree changes the document but not the window's mark, so the test sets it as
    // the menu command would. Without the mark no question is asked.
    dlg_->SetServerFileModified();
    toolkit_->AnswerMessage(answer);
    // After Yes or No the command goes on to the chooser, which is cancelled here by the empty
    // answer. After Cancel the chooser must not appear, so nothing is queued for it.
    if (answer != MessageAnswer::Cancel) toolkit_->AnswerChooser(std::nullopt);
    dlg_->OnOpen();

    const auto& message = OnlyMessage();
    QCOMPARE(message.text, "Save changes to" + SitePath());
    QCOMPARE(message.caption, QString("Nodesmith"));
    QVERIFY(message.buttons == MessageButtons::YesNoCancel);
    QVERIFY(message.icon == MessageIcon::Warning);
    // Only Yes writes, and it does so before the chooser is asked: the file holds n3 although no
    // new file was chosen afterwards.
    QCOMPARE(FileHasNode(SitePath(), u"n3"), answer == MessageAnswer::Yes);
    QCOMPARE(toolkit_->choosers().size(), size_t{answer == MessageAnswer::Cancel ? 0u : 1u});
    // Cancel keeps the marks; the other answers clear them, and a cancelled chooser keeps the
    // edits in the document.
    QCOMPARE(dlg_->ServerFileModified(), answer == MessageAnswer::Cancel);
    QCOMPARE(ChildTexts(Root()), QStringList({"n1", "n2", "n3"}));
  }

  // An unreadable file leaves the old tree in place, while the current path already names the
  // chosen file. The next test covers the other failure: a file that can be read but has the wrong
  // format empties the tree and the tabs.
  void openOfAMissingFileKeepsTheDocument() {
    OpenSample();
    Tree().setCurrentItem(Node(1));
    toolkit_->AnswerChooser(Path("nothing.app"));
    dlg_->OnOpen();
    QCOMPARE(OnlyMessage().text, QString("error:No such file or directory\n"));
    QCOMPARE(OnlyMessage().caption, QString("error"));
    QCOMPARE(dlg_->CurrentPath(), Path("nothing.app"));
    QCOMPARE(ChildTexts(Root()), QStringList({"n1", "n2"}));
  }

  void openOfAFileThatIsNoServerFile() {
    OpenSample();
    // The text resembles a server file's first line but is written in one-byte characters, not in
    // the UTF-16 that openAsksForAServerFile uses.
    WriteBytes(Path("plain.app"), "app=central\r\n");
    toolkit_->AnswerChooser(Path("plain.app"));
    dlg_->OnOpen();
    QCOMPARE(OnlyMessage().text, QString("error: the file format is wrong"));
    QCOMPARE(OnlyMessage().caption, QString("error"));
    QCOMPARE(Tree().topLevelItemCount(), 0);
    QCOMPARE(dlg_->tabs().count(), 0);
  }

  void saveWritesOnlyWhenSomethingChanged() {
    OpenSample();
    // With the file gone, any write shows at once: if it exists after OnSave, the window wrote it.
    // It also means that the later save creates a new file, so the mode checked below is not
    // inherited from an old one.
    QFile::remove(SitePath());
    dlg_->OnSave();
    QVERIFY(!Exists(SitePath()));

    QCOMPARE(Tree().AddNode(u"n3"), 0);
    dlg_->SetServerFileModified();
    dlg_->OnSave();
    QVERIFY(FileHasNode(SitePath(), u"n3"));
    struct stat info {};
    QCOMPARE(::stat(SitePath().toUtf8().constData(), &info), 0);
    // The mask drops the file type bits from st_mode. What remains must be 0600, read and write
    // for the owner only.
    QCOMPARE(info.st_mode & 0777, 0600u);
    QVERIFY(!dlg_->ServerFileModified());
    QVERIFY(toolkit_->messages().empty());
  }

  void saveAsksForAnotherPathWhileWritingFails() {
    OpenSample();
    dlg_->SetServerFileModified();
    // Without its folder the first write fails. The first chosen path lies in a folder that does
    // not exist either, so the second write fails too, and the third, to saved.app, succeeds. That
    // gives two messages and two choosers.
    QDir(Path("site")).removeRecursively();
    toolkit_->AnswerChooser(Path("gone/again.app"));
    toolkit_->AnswerChooser(Path("saved.app"));
    dlg_->OnSave();
    QCOMPARE(toolkit_->messages().size(), size_t{2});
    QCOMPARE(toolkit_->messages()[0].text, QString("error:No such file or directory\n"));
    QCOMPARE(toolkit_->messages()[0].caption, QString("error"));
    const ChooserRequest& request = toolkit_->choosers()[0];
    QVERIFY(request.kind == ChooserKind::Save);
    QCOMPARE(request.title, QString("Choose new File To Store Server File"));
    QCOMPARE(request.filter, QString("server file(*.app)|*.app||"));
    QCOMPARE(request.defaultExtension, QString("app"));
    QCOMPARE(request.proposedName, QString("quaycfg.app"));
    QCOMPARE(dlg_->CurrentPath(), Path("saved.app"));
    QVERIFY(FileHasNode(Path("saved.app"), u"n2"));
  }

  void saveGivesUpAfterFiveChosenPaths() {
    OpenSample();
    dlg_->SetServerFileModified();
    QDir(Path("site")).removeRecursively();
    // None of the five paths can be written, as the folder "gone" does not exist. Each chooser
    // follows one error message, so both counts end at five and no sixth question is asked.
    for (int i = 0; i < 5; ++i) toolkit_->AnswerChooser(Path("gone/%1.app").arg(i));
    dlg_->OnSave();
    QCOMPARE(toolkit_->choosers().size(), size_t{5});
    QCOMPARE(toolkit_->messages().size(), size_t{5});
    QVERIFY(!dlg_->ServerFileModified());
  }

  void saveAsNeedsADocument() {
    dlg_->OnSaveAs();
    QVERIFY(toolkit_->choosers().empty());

    OpenSample();
    toolkit_->AnswerChooser(Path("copy.app"));
    dlg_->OnSaveAs();
    QCOMPARE(toolkit_->choosers().size(), size_t{1});
    QVERIFY(toolkit_->choosers()[0].kind == ChooserKind::Save);
    QCOMPARE(toolkit_->choosers()[0].proposedName, QString("quaycfg.app"));
    QCOMPARE(dlg_->CurrentPath(), Path("copy.app"));
    // Nothing was edited, so equal bytes show that reading the sample and writing it again loses
    // and reorders nothing.
    QCOMPARE(ReadBytes(Path("copy.app")), ReadBytes(SitePath()));
  }

  void exitWithChangesAsksToSave_data() {
    QTest::addColumn<MessageAnswer>("answer");
    QTest::newRow("yes") << MessageAnswer::Yes;
    QTest::newRow("no") << MessageAnswer::No;
    QTest::newRow("cancel") << MessageAnswer::Cancel;
  }
  void exitWithChangesAsksToSave() {
    QFETCH(MessageAnswer, answer);
    OpenSample();
    QCOMPARE(Tree().AddNode(u"n3"), 0);
    dlg_->SetServerFileModified();
    toolkit_->AnswerMessage(answer);
    dlg_->findChild<QPushButton*>("exitButton")->click();
    QCOMPARE(OnlyMessage().text, "Save changes to" + SitePath());
    QCOMPARE(FileHasNode(SitePath(), u"n3"), answer == MessageAnswer::Yes);
    const bool stays = answer == MessageAnswer::Cancel;
    QCOMPARE(dlg_->isVisible(), stays);
    // Leaving empties the tree, root included. Only Cancel keeps the document, with its single
    // top-level item.
    QCOMPARE(Tree().topLevelItemCount(), stays ? 1 : 0);
  }

  void closingTheWindowIsExit() {
    OpenSample();
    dlg_->close();
    QVERIFY(toolkit_->messages().empty());
    QVERIFY(!dlg_->isVisible());
    QCOMPARE(Tree().topLevelItemCount(), 0);
  }

  void contextMenuEnablesTheCommandsOfTheLevel_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("enabled");
    QTest::newRow("root") << 0 << QStringList({"Add Node"});
    QTest::newRow("node") << 1 << QStringList({"Rename Node", "DeleteNode", "Add Table",
                                                    "Add tables from database…"});
    QTest::newRow("table") << 2 << QStringList({"Delete Table"});
  }
  void contextMenuEnablesTheCommandsOfTheLevel() {
    QFETCH(int, level);
    QFETCH(QStringList, enabled);
    OpenSample();
    QTreeWidgetItem* item = level == 0 ? Root() : level == 1 ? Node(0) : Node(0)->child(1);
    // The menu is taken without being opened, so its actions can be read directly. The caller owns
    // it, and it goes at the end of the test, before cleanup() closes the window.
    std::unique_ptr<QMenu> menu = dlg_->PrepareTreeMenu(PointOf(item));
    QVERIFY(menu != nullptr);
    QCOMPARE(Tree().currentItem(), item);
    QStringList all, on;
    for (QAction* action : menu->actions()) {
      all << action->text();
      if (action->isEnabled()) on << action->text();
    }
    // Every level gets the same six commands in the same order; only the enabled state differs.
    QCOMPARE(all, QStringList({"Add Node", "Rename Node", "DeleteNode", "Add Table",
                               "Delete Table", "Add tables from database…"}));
    QCOMPARE(on, enabled);
  }

  void contextMenuNeedsAnItemAndAnAcceptedSelection() {
    OpenSample();
    const QPoint below(5, Tree().viewport()->height() - 3);
    QVERIFY(Tree().itemAt(below) == nullptr);
    QVERIFY(dlg_->PrepareTreeMenu(below) == nullptr);

    Tree().setCurrentItem(Node(0));
    // The setting still names the same schema file, so the reload brings back equal tables. They
    // are new items all the same, and the request for the old "a" is refused and yields no menu.
    dlg_->SetSchemaPathChanged();
    QVERIFY(dlg_->PrepareTreeMenu(PointOf(Node(0)->child(0))) == nullptr);
    QCOMPARE(Tree().currentItem(), Node(0));
  }

  void rightClickLeavesTheSelectionToTheMenu() {
    OpenSample();
    Tree().setCurrentItem(Node(1));
    // Sends only the press and release, not a context menu request. The press must not move the
    // selection by itself, since PrepareTreeMenu makes the change and has to notice a refusal.
    QTest::mouseClick(Tree().viewport(), Qt::RightButton, {}, PointOf(Node(0)));
    QCOMPARE(Tree().currentItem(), Node(1));
  }

  void addNodeThroughTheNameDialog() {
    OpenSample();
    Tree().setCurrentItem(Root());
    toolkit_->AnswerDialog(TypeName("n3"));
    dlg_->OnAddNode();
    QCOMPARE(toolkit_->dialogs(), std::vector<QString>({"Add Node"}));
    QCOMPARE(ChildTexts(Root()), QStringList({"n1", "n2", "n3"}));
    QVERIFY(dlg_->ServerFileModified());
  }

  void addNodeWithADuplicateNameStillMarksTheFile() {
    OpenSample();
    Tree().setCurrentItem(Root());
    toolkit_->AnswerDialog(TypeName("n2"));
    dlg_->OnAddNode();
    QCOMPARE(OnlyMessage().text, QString("The new node name:n2 is invalid(duplicated)"));
    // The name was rejected and no node added, yet the mark is set, so leaving the window
    // afterwards asks about saving.
    QVERIFY(dlg_->ServerFileModified());
    toolkit_->AnswerMessage(MessageAnswer::No);
    dlg_->OnExit();
    QCOMPARE(toolkit_->messages().back().text, "Save changes to" + SitePath());
  }

  void nameDialogWithoutAnEditIsCancelled() {
    OpenSample();
    Tree().setCurrentItem(Root());
    // Presses OK without typing. An unedited name counts as a cancelled dialog, so neither the
    // tree nor the mark changes.
    toolkit_->AnswerDialog([](QDialog& dialog) { dialog.findChild<QPushButton*>("okButton")->click(); });
    dlg_->OnAddNode();
    QCOMPARE(ChildTexts(Root()), QStringList({"n1", "n2"}));
    QVERIFY(!dlg_->ServerFileModified());
  }

  void renameNodeThroughTheNameDialog() {
    OpenSample();
    Tree().setCurrentItem(Node(0));
    QString shown;
    toolkit_->AnswerDialog([&shown](QDialog& dialog) {
      shown = dialog.findChild<QLineEdit*>("nodeName")->text();
      // The field already holds the old name, so it has to be cleared for the new one to replace
      // it.
      TypeName("north", true)(dialog);
    });
    dlg_->OnRenameNode();
    QCOMPARE(shown, QString("n1"));
    QCOMPARE(toolkit_->dialogs(), std::vector<QString>({"Rename Node"}));
    QCOMPARE(Node(0)->text(0), QString("north"));
    // The node must be found under its new name as well, so the rename reaches the stored nodes
    // and not just the item's text.
    QVERIFY(Tree().FindNode(u"north") != nullptr);
    QVERIFY(dlg_->ServerFileModified());
  }

  void deleteNodeAsksFirst() {
    OpenSample();
    Tree().setCurrentItem(Node(0));
    toolkit_->AnswerMessage(MessageAnswer::Cancel);
    dlg_->OnDeleteNode();
    // Checked before the second attempt, because OnlyMessage ends the run once two messages are
    // recorded.
    QCOMPARE(OnlyMessage().text, QString("please be sure to delete node:n1"));
    QCOMPARE(OnlyMessage().caption, QString("Nodesmith"));
    QVERIFY(OnlyMessage().buttons == MessageButtons::OkCancel);
    QVERIFY(OnlyMessage().icon == MessageIcon::Warning);
    QCOMPARE(ChildTexts(Root()), QStringList({"n1", "n2"}));
    QVERIFY(!dlg_->ServerFileModified());

    toolkit_->AnswerMessage(MessageAnswer::Ok);
    dlg_->OnDeleteNode();
    QCOMPARE(ChildTexts(Root()), QStringList({"n2"}));
    QVERIFY(dlg_->ServerFileModified());
    // With its node deleted, the selection falls back to the root and the root's pages are shown.
    QCOMPARE(TabTexts(), QStringList({"Local DB INFO", "Log File"}));
  }

  void addTableWritesTheSchemaAtTheNextCommit() {
    OpenSample();
    Tree().setCurrentItem(Node(0));
    dlg_->OnAddTable();
    QCOMPARE(dlg_->SchemaChangedNode(), Node(0));
    // Gives the data file some content so that the commit can be seen to empty it: writing a
    // changed schema also discards the rows stored under the old one.
    WriteBytes(Path("site/n1.dat"), "rows");
    dlg_->OnSave();
    SchemaPair pair;
    std::u16string error;
    QCOMPARE(LoadSchema(FromQString(Path("site/n1.shm")), pair, error), 0);
    QCOMPARE(pair.targets.size(), size_t{3});
    // The new table comes after a and b and is named by the window, since no dialog asked for a
    // name.
    QVERIFY(pair.targets[2].name == u"table1");
    QCOMPARE(ReadBytes(Path("site/n1.dat")), std::string());
    QVERIFY(dlg_->SchemaChangedNode() == nullptr);
  }

  void deleteTableAsksFirst() {
    OpenSample();
    Tree().setCurrentItem(Node(0)->child(0));
    toolkit_->AnswerMessage(MessageAnswer::Ok);
    dlg_->OnDeleteTable();
    QCOMPARE(OnlyMessage().text, QString("please be sure to delete table:a"));
    QCOMPARE(ChildTexts(Node(0)), QStringList({"b"}));
    QCOMPARE(dlg_->SchemaChangedNode(), Node(0));
    QCOMPARE(Tree().currentItem(), Node(0));
    // Moving on commits: the schema file loses the pair.
    Tree().setCurrentItem(Node(1));
    SchemaPair pair;
    std::u16string error;
    QCOMPARE(LoadSchema(FromQString(Path("site/n1.shm")), pair, error), 0);
    QCOMPARE(pair.targets.size(), size_t{1});
    // The remaining source is "rb", the partner of "b", so deleting the target table "a" took its
    // source "ra" with it and the pairs stay aligned.
    QVERIFY(pair.sources[0].name == u"rb");
  }

  void aSchemaPathChosenOnWriteReachesTheServerFile() {
    OpenSample();
    Tree().FindNode(u"n1")->settings[u"schemafileex"] = FromQString(Path("gone/n1.shm"));
    Tree().setCurrentItem(Node(0));
    dlg_->OnAddTable();
    toolkit_->AnswerChooser(Path("site/moved.shm"));
    // OnSave commits the pages first. The schema cannot be written to the missing folder, the
    // chooser supplies moved.shm, and that path goes into n1's settings before the server file is
    // written. The test never sets the server file mark, so it has to be set along the way for the
    // file to be written at all.
    dlg_->OnSave();
    QCOMPARE(ReadNodeBack(SitePath(), u"n1").at(u"schemafileex"),
             FromQString(Path("site/moved.shm")));
  }

  void savingThroughSymbolicLinksKeepsTheLinks() {
    OpenSample();
    // The site's files live elsewhere; the site folder only links to them.
    QDir(dir_->path()).mkdir("store");
    for (const char* name : {"quaycfg.app", "n1.shm"}) {
      QVERIFY(QFile::rename(Path("site/") + name, Path("store/") + name));
      // A relative link target is resolved from the folder of the link, here site, so "../store/"
      // leads to the moved file. The window was opened before the move and still uses the paths
      // under site.
      QVERIFY(QFile::link(QString("../store/") + name, Path("site/") + name));
    }
    Tree().setCurrentItem(Node(0));
    dlg_->OnAddTable();
    QCOMPARE(Tree().AddNode(u"n3"), 0);
    dlg_->SetServerFileModified();
    dlg_->OnSave();
    QVERIFY(toolkit_->messages().empty());

    for (const char* name : {"quaycfg.app", "n1.shm"})
      QCOMPARE(QFileInfo(Path("site/") + name).symLinkTarget(), Path("store/") + name);
    QVERIFY(FileHasNode(Path("store/quaycfg.app"), u"n3"));
    SchemaPair pair;
    std::u16string error;
    QCOMPARE(LoadSchema(FromQString(Path("store/n1.shm")), pair, error), 0);
    QCOMPARE(pair.targets.size(), size_t{3});
  }

  void aboutBoxShowsTheVersion() {
    QString text, button;
    // The script fills the local strings by reference, which works because trigger() runs the
    // dialog and returns before they go out of scope.
    toolkit_->AnswerDialog([&](QDialog& dialog) {
      text = dialog.findChild<QLabel*>("aboutText")->text();
      auto* ok = dialog.findChild<QPushButton*>("okButton");
      button = ok->text();
      ok->click();
    });
    QAction* about = dlg_->findChild<QAction*>("actionAbout");
    QCOMPARE(about->text(), QString::fromUtf8("关于 Nodesmith(&A)..."));
    about->trigger();
    QCOMPARE(text, QString::fromUtf8("Nodesmith 1.0 版"));
    QCOMPARE(button, QString::fromUtf8("确定"));
  }
};

// Supplies main() with the application object that widgets need. The moc output is included below
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(NodesmithDlgTest)
#include "nodesmith_dlg_test.moc"
