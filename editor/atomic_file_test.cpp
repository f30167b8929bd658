// Tests of AtomicFile and of the file chooser's filter texts.
#include "editor/atomic_file.h"

#include <sys/stat.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>

#include "editor/editor_test_support.h"
#include "editor/qt_toolkit.h"

using namespace quay;
using namespace quay::editor_test;

class AtomicFileTest : public QObject {
  Q_OBJECT

 private:
  QStringList Entries(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

 private slots:
  void replacesTheWholeFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("quaycfg.app");
    WriteBytes(path, "old content that is longer");
    AtomicFile file;
    QCOMPARE(file.Create(path.toStdString(), 0600), 0);
    std::fputs("new", file.file());
    QCOMPARE(ReadBytes(path), std::string("old content that is longer"));  // not yet
    QCOMPARE(file.Commit(), 0);
    QCOMPARE(ReadBytes(path), std::string("new"));
    struct stat info {};
    QCOMPARE(::stat(path.toUtf8().constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
    QCOMPARE(Entries(dir), QStringList({"quaycfg.app"}));
  }

  void aFailedCommitKeepsTheOldFile() {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("target");  // a folder cannot be replaced by a file
    WriteBytes(dir.filePath("target/inside"), "kept");
    AtomicFile file;
    QCOMPARE(file.Create(dir.filePath("target").toStdString(), 0644), 0);
    std::fputs("new", file.file());
    QCOMPARE(file.Commit(), -1);
    QVERIFY(errno != 0);
    QCOMPARE(ReadBytes(dir.filePath("target/inside")), std::string("kept"));
    QCOMPARE(Entries(dir), QStringList({"target"}));
  }

  void anUncommittedFileLeavesNothing() {
    QTemporaryDir dir;
    {
      AtomicFile file;
      QCOMPARE(file.Create(dir.filePath("a.shm").toStdString(), 0644), 0);
      std::fputs("half", file.file());
    }
    QVERIFY(Entries(dir).isEmpty());
  }

  void createFailsWithTheReason_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("error");
    QTest::newRow("empty path") << "" << ENOENT;
    QTest::newRow("missing folder") << "%1/missing/a.app" << ENOENT;
  }
  void createFailsWithTheReason() {
    QFETCH(QString, path);
    QFETCH(int, error);
    QTemporaryDir dir;
    AtomicFile file;
    if (path.contains("%1")) path = path.arg(dir.path());
    QCOMPARE(file.Create(path.toStdString(), 0600), -1);
    QCOMPARE(errno, error);
    QVERIFY(file.file() == nullptr);
  }

  void chooserFiltersBecomeNameFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("schema") << "schema file(*.shm)|*.shm||" << QStringList({"schema file(*.shm)"});
    QTest::newRow("pattern not in the description")
        << "server file|*.app||" << QStringList({"server file (*.app)"});
    QTest::newRow("two entries") << "log file(*.log)|*.log|all(*)|*||"
                                 << QStringList({"log file(*.log)", "all(*)"});
  }
  void chooserFiltersBecomeNameFilters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, names);
    QCOMPARE(QtToolkit::NameFilters(filter), names);
  }
};

QTEST_MAIN(AtomicFileTest)
#include "atomic_file_test.moc"
