// Tests of the editor's document tree: loading, saving, the structural edits, writing a node's
// schema and data files with the chooser retries, and the FTP-relative paths.
#include "editor/tree_server_file.h"

#include <sys/stat.h>

#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>

#include "editor/editor_test_support.h"
#include "editor/qt_text.h"
#include "editor/scripted_toolkit.h"
#include "shared/schema_file.h"
#include "shared/transfer_cipher.h"
#include "shared/utf16_file.h"

using namespace quay;
using namespace quay::editor_test;

// Runs the editor's tree against real files in a scratch folder, with a scripted toolkit standing
// in for message boxes and file choosers. Each test function, and each row of a data-driven one,
// gets a new folder, toolkit and tree from init(). A test typically writes its input, loads it,
// acts on the tree, and then compares the visible items, the document behind them, the toolkit's
// record and the bytes on disk. Those views have to agree, so many tests check several of them
// after one step. Chooser answers must be queued before the call that will ask for them.
Q_DECLARE_METATYPE(std::u16string)

class TreeServerFileTest : public QObject {
  Q_OBJECT

 private:
  // Only builds the name inside the current test's folder and creates nothing, so tests can also
  // use it for files and folders that must not exist.
  QString Path(const char* name) const { return dir_->filePath(name); }

  // Loads `path` into tree_; returns LoadServerFile's result.
  int Load(const QString& path) {
    UniqueFile file = OpenFile(FromQString(path), "rb");
    // The QtTest check macros leave with a plain return, which does not compile in a function
    // returning int. An unopenable fixture therefore ends the whole run here.
    if (!file) qFatal("cannot open fixture");
    return tree_->LoadServerFile(file.get());
  }
  int LoadText(const std::u16string& text) {
    // Each call writes over the same load.app, which also counts as one of the files in the
    // scratch folder.
    WriteUtf16File(Path("load.app"), text);
    return Load(Path("load.app"));
  }
  // This is the first top-level item. After a text with two "app" lines it belongs to the first
  // entry, while document() describes the second.
  QTreeWidgetItem* Root() const { return tree_->topLevelItem(0); }
  QTreeWidgetItem* NodeItem(int i) const { return Root()->child(i); }
  QStringList ChildTexts(QTreeWidgetItem* item) const {
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i) out << item->child(i)->text(0);
    return out;
  }
  // Marker texts replace a failed lookup, so a wrong state gives a failed comparison and not a
  // crash. They also let a test assert absence: a key that was never set compares equal to
  // "<absent>".
  std::u16string NodeSetting(const std::u16string& node, const std::u16string& key) {
    ServerNode* found = tree_->FindNode(node);
    if (found == nullptr) return u"<no node>";
    auto it = found->settings.find(key);
    return it == found->settings.end() ? u"<absent>" : it->second;
  }
  // A document with the application and nodes n1 (schema with pairs a/ra, b/rb) and n2.
  void LoadSample() {
    // The schema file has to be on disk before the load, because loading the node reads it. n1.dat
    // is only named in the settings and not created, so a test that later finds it knows that a
    // save wrote it.
    SchemaPair pair;
    AddPair(pair, u"a", u"ra");
    AddPair(pair, u"b", u"rb");
    WriteSchemaFile(Path("n1.shm"), pair);
    std::u16string text = Line(u"app", u"central") + Line(u"connect", u"Provider=SQLite;") +
                          Line(u"node", u"n1") +
                          Line(u"schemafileex", FromQString(Path("n1.shm"))) +
                          Line(u"datafileex", FromQString(Path("n1.dat"))) +
                          Line(u"node", u"n2") + Line(u"status", u"active");
    // A failure here returns from LoadSample only; the calling test still carries on with its next
    // line.
    QCOMPARE(LoadText(text), 0);
    // Message and chooser counts in the tests start from zero after this call.
    toolkit_->ClearRecord();
  }

  // The members are destroyed in reverse order of declaration. The tree works on the toolkit, so
  // it has to be declared after it.
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<ScriptedToolkit> toolkit_;
  std::unique_ptr<TreeServerFile> tree_;

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    toolkit_ = std::make_unique<ScriptedToolkit>();
    tree_ = std::make_unique<TreeServerFile>(*toolkit_);
    // The environment belongs to the process, not to the test object. Without this, a root set by
    // one test would change the FTP paths computed in the next.
    qunsetenv("QUAY_FTP_ROOT");
  }
  void cleanup() {
    // Holds after every test, including those that queue chooser answers.
    QCOMPARE(toolkit_->pending(), size_t{0});
    // The tree goes first because it was built on the toolkit, and the folder goes last, when
    // nothing uses its files any more.
    tree_.reset();
    toolkit_.reset();
    dir_.reset();
  }

  // All four rows must give the same result and the same text. A file holding just the FF FE mark
  // is refused here, although the same two bytes are what saving a node without a schema writes to
  // its schema file.
  void loadRefusesWhatIsNoServerFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("mark alone") << QByteArray("\xFF\xFE", 2);
    QTest::newRow("utf-8 text") << QByteArray("app=00410042\r\n");
    // The length is passed because the bytes contain a zero, where the constructor without a
    // length would stop.
    QTest::newRow("big-endian mark") << QByteArray("\xFE\xFF\x00\x61", 4);
  }
  void loadRefusesWhatIsNoServerFile() {
    QFETCH(QByteArray, bytes);
    WriteBytes(Path("bad.app"), bytes.toStdString());
    QCOMPARE(Load(Path("bad.app")), -1);
    QCOMPARE(ToQString(tree_->LastError()), QString("error: the file format is wrong"));
    // A refused file leaves neither an item nor a document behind, so the two stay in step.
    QCOMPARE(tree_->topLevelItemCount(), 0);
    QVERIFY(tree_->document() == nullptr);
  }

  void loadReportsAShortRead() {
    // A folder opens for reading but yields no bytes.
    UniqueFile folder = OpenFile(FromQString(dir_->path()), "rb");
    QVERIFY(folder != nullptr);
    QCOMPARE(tree_->LoadServerFile(folder.get()), -1);
    QVERIFY(ToQString(tree_->LastError()).startsWith("error:"));
    QCOMPARE(tree_->topLevelItemCount(), 0);
  }

  void loadBuildsTheDocumentAndTheTree() {
    LoadSample();
    QCOMPARE(tree_->topLevelItemCount(), 1);
    QCOMPARE(Root()->text(0), QString("central"));
    QVERIFY(Root()->isExpanded());
    QCOMPARE(ChildTexts(Root()), QStringList({"n1", "n2"}));
    QCOMPARE(ChildTexts(NodeItem(0)), QStringList({"a", "b"}));
    QCOMPARE(NodeItem(1)->childCount(), 0);
    QVERIFY(tree_->NodeSchema(NodeItem(1)) == nullptr);
    SchemaPair* pair = tree_->NodeSchema(NodeItem(0));
    QVERIFY(pair != nullptr);
    QCOMPARE(pair->sources.size(), size_t{2});
    // Targets and sources are parallel lists. The items show the target names, so the second item
    // "b" belongs to sources[1], which is "rb".
    QVERIFY(pair->sources[1].name == u"rb");
    QVERIFY(tree_->document()->appName == u"central");
    QVERIFY(tree_->document()->settings.at(u"connect") == u"Provider=SQLite;");
    QVERIFY(NodeSetting(u"n2", u"status") == u"active");
    QVERIFY(toolkit_->messages().empty());
  }

  void loadFollowsTheLineRules() {
    // Before "app" everything goes nowhere, a node line included; a repeated key keeps the later
    // value; a value may hold "=" (a plain, undeciphered line shows it); a comment ends the text.
    const std::u16string text = Line(u"connect", u"lost") + Line(u"node", u"early") +
                                Line(u"status", u"lost") + Line(u"app", u"central") +
                                Line(u"logfile", u"/var/log/one.log") +
                                Line(u"logfile", u"/var/log/two.log") + Line(u"node", u"n1") +
                                Line(u"status", u"test") + Line(u"status", u"active") +
                                u"  descriptor = 0061 = 0062  \r\n" + u"#" +
                                Line(u"node", u"hidden");
    QCOMPARE(LoadText(text), 0);
    const ServerDocument* doc = tree_->document();
    QVERIFY(doc->settings.count(u"connect") == 0);
    QVERIFY(doc->settings.at(u"logfile") == u"/var/log/two.log");
    // The single node is n1: "early" came before the "app" line and "hidden" after the "#".
    QCOMPARE(doc->nodes.size(), size_t{1});
    QVERIFY(NodeSetting(u"n1", u"status") == u"active");
    // The expected value is deciphered from the text without blanks. The blanks at the ends of the
    // line and around both "=" make no difference, and only the first "=" separates key from
    // value.
    QVERIFY(NodeSetting(u"n1", u"descriptor") == Decipher(u"0061=0062"));
    QCOMPARE(ChildTexts(Root()), QStringList({"n1"}));
  }

  // The later node replaces the earlier one as a whole and the settings are not merged: status
  // becomes "forbidden" and descriptor, set only on the first n1, is gone. Each node line still
  // adds its own item, so the tree shows more children than the document has nodes.
  void loadRepeatedNodeNameReplacesTheNodeButKeepsBothItems() {
    const std::u16string text = Line(u"app", u"central") + Line(u"node", u"n1") +
                                Line(u"status", u"active") + Line(u"descriptor", u"first") +
                                Line(u"node", u"n1") + Line(u"status", u"forbidden");
    QCOMPARE(LoadText(text), 0);
    QCOMPARE(ChildTexts(Root()), QStringList({"n1", "n1"}));
    QVERIFY(NodeSetting(u"n1", u"status") == u"forbidden");
    QVERIFY(NodeSetting(u"n1", u"descriptor") == u"<absent>");
  }

  // The first entry stays visible as a tree item, but its name, settings and nodes leave the
  // document. Code that walks the top-level items therefore can't assume that each one has
  // document data behind it.
  void loadSecondAppLineStartsANewDocument() {
    const std::u16string text = Line(u"app", u"first") + Line(u"node", u"old") +
                                Line(u"status", u"active") + Line(u"app", u"second") +
                                Line(u"logfile", u"/log") + Line(u"node", u"new");
    QCOMPARE(LoadText(text), 0);
    QCOMPARE(tree_->topLevelItemCount(), 2);
    QCOMPARE(ChildTexts(tree_->topLevelItem(0)), QStringList({"old"}));
    QCOMPARE(ChildTexts(tree_->topLevelItem(1)), QStringList({"new"}));
    QVERIFY(tree_->topLevelItem(0)->isExpanded());
    const ServerDocument* doc = tree_->document();
    QVERIFY(doc->appName == u"second");
    QVERIFY(doc->settings.at(u"logfile") == u"/log");
    QVERIFY(tree_->FindNode(u"old") == nullptr);
    QVERIFY(NodeSetting(u"new", u"status") == u"<absent>");
    // Only the second entry is saved.
    QVERIFY(tree_->ServerFileText() ==
            Line(u"app", u"second") + Line(u"logfile", u"/log") + Line(u"node", u"new"));
  }

  // The rows cover three separate failures: no file, a file without the FF FE mark, and a marked
  // file whose table line can't be parsed.
  void loadShowsOneMessagePerUnreadableSchema_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("missing file") << false << QByteArray();
    QTest::newRow("no mark") << true << QByteArray("table=a,insert:a,insert\r\n");
    QTest::newRow("broken table line")
        << true << QByteArray::fromStdString("\xFF\xFE" + EncodeUtf16Le(u"table=x"));
  }
  void loadShowsOneMessagePerUnreadableSchema() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, bytes);
    const QString schema = Path("broken.shm");
    if (exists) WriteBytes(schema, bytes.toStdString());
    SchemaPair expected_pair;
    std::u16string expected;
    // The expected message comes from LoadSchema itself, so the test follows its wording. The call
    // also proves that the fixture really is unreadable.
    QCOMPARE(LoadSchema(FromQString(schema), expected_pair, expected), -1);

    const std::u16string text = Line(u"app", u"central") + Line(u"node", u"n1") +
                                Line(u"schemafileex", FromQString(schema)) + Line(u"node", u"n2");
    // An unreadable schema does not fail the load. The node stays without tables, and the node
    // after it is still read.
    QCOMPARE(LoadText(text), 0);
    QCOMPARE(toolkit_->messages().size(), size_t{1});
    QCOMPARE(toolkit_->messages()[0].text, ToQString(expected));
    QCOMPARE(toolkit_->messages()[0].caption, QString("error"));
    QVERIFY(toolkit_->messages()[0].buttons == MessageButtons::Ok);
    QCOMPARE(ChildTexts(Root()), QStringList({"n1", "n2"}));
    QCOMPARE(NodeItem(0)->childCount(), 0);
    QVERIFY(tree_->NodeSchema(NodeItem(0)) == nullptr);
  }

  void saveRoundTripsAFileOfTheServerWriter() {
    std::map<std::u16string, std::u16string> app = {{u"connect", u"Provider=PostgreSQL;a=b;"},
                                                    {u"logfile", u"/var/log/quay.log"}};
    std::map<std::u16string, ServerNode> nodes;
    for (const char16_t* name : {u"Site 1", u"site2", u"\u5317\u4eac"}) {
      ServerNode node;
      node.name = name;
      // The values contain "=", ";" and blanks on purpose, since these have a meaning in a plain
      // line and must come back unchanged.
      node.settings = {{u"ftp", u"up:pw:127.0.0.1:21:"},
                       {u"connect", u"Provider=SQLite;Data Source=/x.db;"},
                       {u"schemafile", u"/s.shm"},
                       {u"schemafileex", u"/missing/s.shm"},
                       {u"datafile", u"/d.dat"},
                       {u"datafileex", u"/srv/ftp/d.dat"},
                       {u"status", u"test"},
                       {u"descriptor", u"a = b"}};
      nodes[name] = node;
    }
    std::u16string error;
    QCOMPARE(WriteServerFile(FromQString(Path("server.app")), u"central", app, nodes, error), 0);
    QCOMPARE(Load(Path("server.app")), 0);
    // All three nodes name the same missing schema file, and each of them brings its own message.
    // The path must survive in the settings all the same, or the byte comparison below would fail.
    QCOMPARE(toolkit_->messages().size(), size_t{3});  // the three missing schema files
    toolkit_->ClearRecord();

    std::FILE* out = std::fopen(Path("saved.app").toUtf8().constData(), "wb");
    tree_->SaveServerFile(out);
    // SaveServerFile leaves the file open for its caller. Closing it flushes the buffered bytes,
    // which have to be on disk before they are read back.
    std::fclose(out);
    // Comparing bytes also fixes the order of the nodes and of their keys, not just the values.
    QCOMPARE(ReadBytes(Path("saved.app")), ReadBytes(Path("server.app")));
    QVERIFY(ReadNodeBack(Path("saved.app"), u"site2") == nodes[u"site2"].settings);
  }

  // Loading accepts unknown keys without an error, at application and at node level, but the saved
  // text leaves them out. Loading and saving such a file therefore loses them.
  void saveDropsKeysItDoesNotKnow() {
    const std::u16string text = Line(u"app", u"central") + Line(u"colour", u"red") +
                                Line(u"logfile", u"/log") + Line(u"node", u"n1") +
                                Line(u"shoe", u"size") + Line(u"status", u"active");
    QCOMPARE(LoadText(text), 0);
    QVERIFY(tree_->ServerFileText() == Line(u"app", u"central") + Line(u"logfile", u"/log") +
                                           Line(u"node", u"n1") + Line(u"status", u"active"));
  }

  void addNodeRefusesADuplicateName() {
    LoadSample();
    QCOMPARE(tree_->AddNode(u"n2"), -1);
    QCOMPARE(toolkit_->messages().size(), size_t{1});
    QCOMPARE(toolkit_->messages()[0].text, QString("The new node name:n2 is invalid(duplicated)"));
    QCOMPARE(toolkit_->messages()[0].caption, QString("Rename node error"));
    QCOMPARE(ChildTexts(Root()), QStringList({"n1", "n2"}));
    // The refused add must not have reset the existing node of that name.
    QVERIFY(NodeSetting(u"n2", u"status") == u"active");

    // Names are compared exactly: another case is another name, and the empty name is free.
    QCOMPARE(tree_->AddNode(u"N2"), 0);
    QCOMPARE(tree_->AddNode(u""), 0);
    QCOMPARE(ChildTexts(Root()), QStringList({"n1", "n2", "N2", ""}));
    QVERIFY(tree_->FindNode(u"N2")->settings.empty());
    QVERIFY(Root()->isExpanded());
    QCOMPARE(toolkit_->messages().size(), size_t{1});
  }

  void renameNodeKeepsSettingsAndSchema() {
    LoadSample();
    // RenameNode takes no node argument and works on the current item, so a node has to be
    // selected first.
    tree_->setCurrentItem(NodeItem(0));
    // The node's own unchanged name counts as a duplicate too, so this is refused just like the
    // name of the other node.
    QCOMPARE(tree_->RenameNode(u"n1"), -1);
    QCOMPARE(tree_->RenameNode(u"n2"), -1);
    QCOMPARE(toolkit_->messages().size(), size_t{2});
    QCOMPARE(toolkit_->messages()[0].text, QString("The new node name:n1 is invalid(duplicated)"));
    // The text matches the one AddNode shows, but the caption is a different one.
    QCOMPARE(toolkit_->messages()[1].caption, QString("rename error"));

    QCOMPARE(tree_->RenameNode(u"renamed"), 0);
    QCOMPARE(NodeItem(0)->text(0), QString("renamed"));
    QVERIFY(tree_->FindNode(u"n1") == nullptr);
    // The name is kept both as the lookup key and inside the node, and a rename has to change the
    // two together.
    QVERIFY(tree_->FindNode(u"renamed")->name == u"renamed");
    QVERIFY(NodeSetting(u"renamed", u"schemafileex") == FromQString(Path("n1.shm")));
    QCOMPARE(ChildTexts(NodeItem(0)), QStringList({"a", "b"}));
    QVERIFY(tree_->NodeSchema(NodeItem(0)) != nullptr);
  }

  void deleteNodeTouchesNoFile() {
    LoadSample();
    const std::string schema = ReadBytes(Path("n1.shm"));
    tree_->setCurrentItem(NodeItem(0));
    tree_->DeleteNode();
    QCOMPARE(ChildTexts(Root()), QStringList({"n2"}));
    QVERIFY(tree_->FindNode(u"n1") == nullptr);
    QCOMPARE(ReadBytes(Path("n1.shm")), schema);
    // The file did not exist before either; deleting the node must not create it.
    QVERIFY(!Exists(Path("n1.dat")));
  }

  void addAndDeleteTables() {
    LoadSample();
    // A node without schema gets one; two adds give two pairs "table1".
    tree_->setCurrentItem(NodeItem(1));
    // Here the current item is the node itself, whereas DeleteTable below is called with a table
    // item selected.
    tree_->AddTable();
    tree_->AddTable();
    QCOMPARE(ChildTexts(NodeItem(1)), QStringList({"table1", "table1"}));
    QVERIFY(NodeItem(1)->isExpanded());
    SchemaPair* added = tree_->NodeSchema(NodeItem(1));
    QVERIFY(added != nullptr);
    QCOMPARE(added->targets.size(), size_t{2});
    QVERIFY(added->sources[1].name == u"table1" && added->sources[1].operation.empty());
    QVERIFY(added->targets[1].fields.empty());

    // Deleting the first pair of n1 keeps the lists and the items aligned.
    tree_->setCurrentItem(NodeItem(0)->child(0));
    QCOMPARE(TreeServerFile::TablePosition(tree_->currentItem()), 0);
    tree_->DeleteTable();
    SchemaPair* pair = tree_->NodeSchema(NodeItem(0));
    QCOMPARE(pair->targets.size(), size_t{1});
    // Both lists must lose the same index. If only the targets shrank, "b" would end up paired
    // with "ra".
    QVERIFY(pair->targets[0].name == u"b" && pair->sources[0].name == u"rb");
    QCOMPARE(ChildTexts(NodeItem(0)), QStringList({"b"}));
  }

  // Level 0 is the application, 1 a node and 2 a table. A table's position is its index among the
  // node's children, which is also its index in the schema lists, so "b" of n1 is at 1.
  void levelsAndPositions() {
    LoadSample();
    QCOMPARE(TreeServerFile::ItemLevel(Root()), 0);
    QCOMPARE(TreeServerFile::ItemLevel(NodeItem(1)), 1);
    QCOMPARE(TreeServerFile::ItemLevel(NodeItem(0)->child(1)), 2);
    QCOMPARE(TreeServerFile::TablePosition(NodeItem(0)->child(1)), 1);
  }

  void clearAllEmptiesEverything() {
    LoadSample();
    tree_->ClearAll();
    QCOMPARE(tree_->topLevelItemCount(), 0);
    QVERIFY(tree_->document() == nullptr);
    QVERIFY(tree_->RootItem() == nullptr);
  }

  void saveNodeSchemaWritesSchemaAndEmptiesData() {
    LoadSample();
    // The schema was not edited, yet saving it empties the data file: the old rows are gone even
    // when the tables stay the same.
    WriteBytes(Path("n1.dat"), "old rows");
    // The result is false when the paths in the settings are kept, as here and after a cancelled
    // chooser, and true in the test where newly chosen paths are stored.
    QVERIFY(!tree_->SaveNodeSchema(NodeItem(0)));
    QVERIFY(toolkit_->messages().empty());
    SchemaPair pair;
    AddPair(pair, u"a", u"ra");
    AddPair(pair, u"b", u"rb");
    QCOMPARE(ReadBytes(Path("n1.shm")), std::string("\xFF\xFE", 2) + EncodeUtf16Le(SchemaText(pair)));
    QVERIFY(Exists(Path("n1.dat")));
    QCOMPARE(ReadBytes(Path("n1.dat")), std::string());
    // No temporary file stays behind.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files).size(), 3);
  }

  void saveNodeSchemaWithoutSchemaWritesTheMarkAlone() {
    LoadSample();
    ServerNode* n2 = tree_->FindNode(u"n2");
    n2->settings[u"schemafileex"] = FromQString(Path("n2.shm"));
    n2->settings[u"datafileex"] = FromQString(Path("n2.dat"));
    tree_->SaveNodeSchema(NodeItem(1));
    // No schema means a file with only the two mark bytes, while the data file has no mark and is
    // completely empty.
    QCOMPARE(ReadBytes(Path("n2.shm")), std::string("\xFF\xFE", 2));
    QCOMPARE(ReadBytes(Path("n2.dat")), std::string());
  }

  void saveNodeSchemaAsksForPathsWhileWritingFails() {
    qputenv("QUAY_FTP_ROOT", dir_->path().toUtf8());
    LoadSample();
    ServerNode* n1 = tree_->FindNode(u"n1");
    // The folder "missing" is never created, so writes into it fail. The schema fails at
    // missing/n1.shm and missing/again.shm and succeeds at Site/N1.shm; the data file fails for
    // want of a path and succeeds at Site/N1.dat. That makes three messages and three choosers.
    n1->settings[u"schemafileex"] = FromQString(Path("missing/n1.shm"));
    n1->settings.erase(u"datafileex");  // no path at all: cannot be created either
    toolkit_->AnswerChooser(Path("missing/again.shm"));
    toolkit_->AnswerChooser(Path("Site/N1.shm"));
    // The folder has to exist by the time of the save, not when the answer is queued.
    QDir(dir_->path()).mkdir("Site");
    toolkit_->AnswerChooser(Path("Site/N1.dat"));
    QVERIFY(tree_->SaveNodeSchema(NodeItem(0)));

    const auto& choosers = toolkit_->choosers();
    QCOMPARE(choosers.size(), size_t{3});
    QCOMPARE(choosers[0].title, QString("Choose new File To Store Schema"));
    QCOMPARE(choosers[0].filter, QString("schema file(*.shm)|*.shm||"));
    QCOMPARE(choosers[0].defaultExtension, QString("shm"));
    QVERIFY(choosers[0].kind == ChooserKind::Save);
    QCOMPARE(choosers[2].title, QString("Choose new File To Store Data"));
    QCOMPARE(choosers[2].filter, QString("data file(*.dat)|*.dat||"));
    QCOMPARE(choosers[2].defaultExtension, QString("dat"));
    QCOMPARE(toolkit_->messages().size(), size_t{3});
    QCOMPARE(toolkit_->messages()[0].caption, QString("error"));
    QCOMPARE(toolkit_->messages()[0].text, QString("error:No such file or directory\n"));

    QVERIFY(NodeSetting(u"n1", u"schemafileex") == FromQString(Path("Site/N1.shm")));
    // The scratch folder is the FTP root here, so the relative path is what follows it, with a
    // leading "/" and the letter case kept.
    QVERIFY(NodeSetting(u"n1", u"schemafile") == u"/Site/N1.shm");
    QVERIFY(NodeSetting(u"n1", u"datafileex") == FromQString(Path("Site/N1.dat")));
    QVERIFY(NodeSetting(u"n1", u"datafile") == u"/Site/N1.dat");
    // More than two bytes means that there is content after the mark.
    QVERIFY(ReadBytes(Path("Site/N1.shm")).size() > 2);
    QVERIFY(Exists(Path("Site/N1.dat")));
  }

  void saveNodeSchemaStopsAfterFiveChosenPaths() {
    LoadSample();
    tree_->FindNode(u"n1")->settings[u"schemafileex"] = FromQString(Path("missing/0.shm"));
    // Paths 0 to 4 each fail with one message and one question, giving five of both. The last
    // answer, 5.shm, is stored in the settings but brings no sixth message.
    for (int i = 1; i <= 5; ++i) toolkit_->AnswerChooser(Path("missing/%1.shm").arg(i));
    tree_->SaveNodeSchema(NodeItem(0));
    // Five chosen paths for both files together: the data file gets no further question
    // although its path is good.
    QCOMPARE(toolkit_->choosers().size(), size_t{5});
    QCOMPARE(toolkit_->messages().size(), size_t{5});
    QVERIFY(NodeSetting(u"n1", u"schemafileex") == FromQString(Path("missing/5.shm")));
    // LoadSample does not create this file, so its presence shows that the data file was still
    // written once the questions were used up.
    QVERIFY(Exists(Path("n1.dat")));
  }

  void saveNodeSchemaCancelEndsOnlyThatFile() {
    LoadSample();
    ServerNode* n1 = tree_->FindNode(u"n1");
    n1->settings[u"schemafileex"] = FromQString(Path("missing/n1.shm"));
    n1->settings[u"datafileex"] = FromQString(Path("missing/n1.dat"));
    // An empty answer stands for a cancelled chooser. The first ends the attempts for the schema,
    // the second those for the data file, and the stored path stays as it was.
    toolkit_->AnswerChooser(std::nullopt);
    toolkit_->AnswerChooser(std::nullopt);
    QVERIFY(!tree_->SaveNodeSchema(NodeItem(0)));
    QCOMPARE(toolkit_->choosers().size(), size_t{2});
    QCOMPARE(toolkit_->choosers()[1].title, QString("Choose new File To Store Data"));
    QVERIFY(NodeSetting(u"n1", u"schemafileex") == FromQString(Path("missing/n1.shm")));
  }

  void reloadNodeSchemaReadsTheCurrentPath() {
    LoadSample();
    SchemaPair other;
    AddPair(other, u"x", u"rx");
    AddPair(other, u"y", u"ry");
    AddPair(other, u"z", u"rz");
    WriteSchemaFile(Path("other.shm"), other);
    // Changing the setting alone does not touch the loaded tables; the items follow only when the
    // node is reloaded.
    tree_->FindNode(u"n1")->settings[u"schemafileex"] = FromQString(Path("other.shm"));
    tree_->ReloadNodeSchema(NodeItem(0));
    QCOMPARE(ChildTexts(NodeItem(0)), QStringList({"x", "y", "z"}));
    QCOMPARE(tree_->NodeSchema(NodeItem(0))->sources.size(), size_t{3});

    // A node without a path is left without tables; a missing file shows its message.
    tree_->FindNode(u"n1")->settings[u"schemafileex"] = FromQString(Path("gone.shm"));
    tree_->ReloadNodeSchema(NodeItem(0));
    QCOMPARE(NodeItem(0)->childCount(), 0);
    // A failed reload also drops the tables loaded before, so a node never shows tables from a
    // path it no longer has.
    QVERIFY(tree_->NodeSchema(NodeItem(0)) == nullptr);
    QCOMPARE(toolkit_->messages().size(), size_t{1});
  }

  void ftpRelativePath_data() {
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("relative");
    QTest::newRow("under the default root") << "" << "/srv/ftp/Site1/Orders.shm"
                                            << "/Site1/Orders.shm";
    QTest::newRow("root in other letter case") << "" << "/SRV/Ftp/Site1/Orders.shm"
                                               << "/Site1/Orders.shm";
    QTest::newRow("outside the root") << "" << "/Data/Orders.shm" << "/Data/Orders.shm";
    // The root is completed to "/home/FTP/" and matched without regard to case. Its ten characters
    // are replaced by "/", which leaves "/a/B.dat" with the case of the remainder unchanged.
    QTest::newRow("root without separator") << "/home/FTP" << "/home/ftp/a/B.dat" << "/a/B.dat";
    // A backslash matches "/" while the root is compared, but the remainder is copied as it
    // stands, so the second backslash stays in the result.
    QTest::newRow("backslashes") << "/srv/ftp/" << "\\srv\\ftp\\site\\x.shm" << "/site\\x.shm";
    // The root includes its final separator, so "/srv/ftpx" differs at the ninth character and the
    // path is returned whole.
    QTest::newRow("prefix only") << "/srv/ftp/" << "/srv/ftpx/a.shm" << "/srv/ftpx/a.shm";
  }
  void ftpRelativePath() {
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(QString, relative);
    // An empty root column leaves the variable unset, as init() made it, and so selects the
    // default root.
    if (!root.isEmpty()) qputenv("QUAY_FTP_ROOT", root.toUtf8());
    QCOMPARE(ToQString(TreeServerFile::FtpRelativePath(FromQString(path))), relative);
  }

  void ftpRootFolder() {
    QCOMPARE(ToQString(TreeServerFile::FtpRootFolder()), QString("/srv/ftp/"));
    // The second call must see the new value, so the variable can't be read once and remembered.
    // The missing final separator is added and the letter case is kept.
    qputenv("QUAY_FTP_ROOT", "/var/Ftp");
    QCOMPARE(ToQString(TreeServerFile::FtpRootFolder()), QString("/var/Ftp/"));
  }
};

QTEST_MAIN(TreeServerFileTest)
#include "tree_server_file_test.moc"
