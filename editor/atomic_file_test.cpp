// Tests of AtomicFile and of the file chooser's filter texts.
#include "shared/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>

#include "editor/editor_test_support.h"
#include "editor/qt_toolkit.h"

using namespace quay;
using namespace quay::editor_test;

// Checks saving through AtomicFile against real files, links, modes and owners, and the conversion
// of chooser filter strings by QtToolkit. Qt Test runs the private slots as tests, and a slot
// ending in _data supplies the rows for the test of the same name. The file tests work in a
// QTemporaryDir of their own, mostly through the Save helper, then compare content, permission
// bits, link texts and directory entries. Tests that need another user's files run only as root
// and are skipped otherwise.
class AtomicFileTest : public QObject {
  Q_OBJECT

 private:
  static QStringList Entries(const QTemporaryDir& dir) {
    // Hidden and System make the list complete: System covers dangling links, so a leftover
    // temporary file or a broken link shows up in the comparison.
    return QDir(dir.path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
  }
  static struct stat Stat(const QString& path) {
    // stat follows links, so the mode and owner are those of the file at the end of a chain;
    // LinkTarget uses lstat to look at the link itself.
    struct stat info {};
    if (::stat(path.toUtf8().constData(), &info) != 0) qFatal("cannot stat %s", qPrintable(path));
    return info;
  }
  // What the symbolic link `path` points at, or "<no link>" when it is none.
  static QString LinkTarget(const QString& path) {
    struct stat info {};
    if (::lstat(path.toUtf8().constData(), &info) != 0 || !S_ISLNK(info.st_mode))
      return "<no link>";
    char buffer[4096];
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure gives an empty string.
    const ssize_t length = ::readlink(path.toUtf8().constData(), buffer, sizeof buffer);
    return QString::fromUtf8(buffer, length < 0 ? 0 : static_cast<int>(length));
  }
  // Does a whole save in one call. Callers read errno after a -1, so the reason has to survive the
  // destructor of the local object.
  static int Save(const QString& path, const char* content, mode_t mode = 0600) {
    AtomicFile file;
    if (file.Create(path.toStdString(), mode) != 0) return -1;
    std::fputs(content, file.file());
    return file.Commit();
  }

 private slots:
  void replacesTheWholeFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("quaycfg.app");
    WriteBytes(path, "old content that is longer");
    // 0640 differs from the 0600 passed to Create, so the later check can tell a kept mode from a
    // requested one.
    QCOMPARE(::chmod(path.toUtf8().constData(), 0640), 0);
    AtomicFile file;
    QCOMPARE(file.Create(path.toStdString(), 0600), 0);
    std::fputs("new", file.file());
    QCOMPARE(ReadBytes(path), std::string("old content that is longer"));  // not yet
    QCOMPARE(file.Commit(), 0);
    QCOMPARE(ReadBytes(path), std::string("new"));
    // The mode its administrator gave the file stays; only a new file gets the one asked for.
    QCOMPARE(Stat(path).st_mode & 07777, 0640u);
    QCOMPARE(Entries(dir), QStringList({"quaycfg.app"}));
    QCOMPARE(Save(dir.filePath("new.app"), "n"), 0);
    QCOMPARE(Stat(dir.filePath("new.app")).st_mode & 07777, 0600u);
  }

  // `link` names the file in `site` through the links listed, each "name -> target"; the save
  // through `link` must reach `file` and leave every link as it was.
  void followsSymbolicLinksToTheirTarget_data() {
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QString>("file");
    QTest::newRow("link beside its target")
        << QStringList({"site/a.shm -> a-real.shm"}) << "site/a-real.shm";
    QTest::newRow("relative link into another folder")
        << QStringList({"site/a.shm -> ../store/a.shm"}) << "store/a.shm";
    // DIR stands for the temporary folder, whose path is known only at run time; the test replaces
    // it both when making the link and when checking it.
    QTest::newRow("absolute link")
        << QStringList({"site/a.shm -> DIR/store/a.shm"}) << "store/a.shm";
    QTest::newRow("chain of links")
        << QStringList({"site/a.shm -> ../mid/a.shm", "mid/a.shm -> ../store/a.shm"})
        << "store/a.shm";
    // Here the folder is the link: site/sub/a.shm leads to mid/a.shm, and its "../store/a.shm" is
    // resolved from mid, giving store/a.shm.
    QTest::newRow("link in a linked folder")
        << QStringList({"site/sub -> ../mid", "mid/a.shm -> ../store/a.shm"}) << "store/a.shm";
  }
  void followsSymbolicLinksToTheirTarget() {
    QFETCH(QStringList, links);
    QFETCH(QString, file);
    QTemporaryDir dir;
    for (const char* folder : {"site", "mid", "store"}) QDir(dir.path()).mkdir(folder);
    const QString target = dir.filePath(file);
    WriteBytes(target, "old");
    // The save below asks for 0666, which no umask would be expected to turn into 0604, so finding
    // 0604 afterwards shows that the mode came from the target.
    QCOMPARE(::chmod(target.toUtf8().constData(), 0604), 0);
    for (const QString& link : links) {
      const QStringList parts = link.split(" -> ");
      QCOMPARE(::symlink(QString(parts[1]).replace("DIR", dir.path()).toUtf8().constData(),
                         dir.filePath(parts[0]).toUtf8().constData()),
               0);
    }
    const QString through =
        dir.filePath(links[0].startsWith("site/sub") ? "site/sub/a.shm" : "site/a.shm");

    QCOMPARE(Save(through, "new", 0666), 0);
    QCOMPARE(ReadBytes(target), std::string("new"));
    QCOMPARE(Stat(target).st_mode & 07777, 0604u);
    // A rename onto the link itself would turn it into a plain file, and LinkTarget would then
    // give "<no link>".
    for (const QString& link : links) {
      const QStringList parts = link.split(" -> ");
      QCOMPARE(LinkTarget(dir.filePath(parts[0])), QString(parts[1]).replace("DIR", dir.path()));
    }
    // No temporary file is left anywhere.
    QStringList all;
    for (const char* folder : {"site", "mid", "store"})
      for (const QString& name : QDir(dir.filePath(folder)).entryList(QDir::Files | QDir::System))
        all << QString(folder) + "/" + name;
    for (const QString& name : all) QVERIFY2(!name.contains(".tmp"), qPrintable(name));
  }

  // The link names a file that does not exist yet, so the save counts as a new file: real.shm
  // appears with the requested mode and the link stays.
  void aDanglingLinkGetsItsTargetCreated() {
    QTemporaryDir dir;
    QCOMPARE(::symlink("real.shm", dir.filePath("a.shm").toUtf8().constData()), 0);
    QCOMPARE(Save(dir.filePath("a.shm"), "new", 0600), 0);
    QCOMPARE(LinkTarget(dir.filePath("a.shm")), QString("real.shm"));
    QCOMPARE(ReadBytes(dir.filePath("real.shm")), std::string("new"));
    QCOMPARE(Stat(dir.filePath("real.shm")).st_mode & 07777, 0600u);
  }

  // a.shm and b.shm point at each other, so no real file can be reached; the save must fail with
  // ELOOP and leave just the two links.
  void aLinkLoopIsRefused() {
    QTemporaryDir dir;
    QCOMPARE(::symlink("b.shm", dir.filePath("a.shm").toUtf8().constData()), 0);
    QCOMPARE(::symlink("a.shm", dir.filePath("b.shm").toUtf8().constData()), 0);
    QCOMPARE(Save(dir.filePath("a.shm"), "new"), -1);
    QCOMPARE(errno, ELOOP);
    QCOMPARE(Entries(dir), QStringList({"a.shm", "b.shm"}));
  }

  void keepsTheTargetsOwner() {
    if (::geteuid() != 0) QSKIP("giving a file to another user needs root");
    QTemporaryDir dir;
    const QString target = dir.filePath("real.app");
    WriteBytes(target, "old");
    QCOMPARE(::chown(target.toUtf8().constData(), 65534, 65534), 0);
    QCOMPARE(::chmod(target.toUtf8().constData(), 0640), 0);
    QCOMPARE(::symlink("real.app", dir.filePath("quaycfg.app").toUtf8().constData()), 0);
    // Saved through the link by root with the default mode 0600: owner 65534 and mode 0640 can
    // then only have come from the target.
    QCOMPARE(Save(dir.filePath("quaycfg.app"), "new"), 0);
    const struct stat info = Stat(target);
    QCOMPARE(info.st_uid, uid_t{65534});
    QCOMPARE(info.st_gid, gid_t{65534});
    QCOMPARE(info.st_mode & 07777, 0640u);
    QCOMPARE(ReadBytes(target), std::string("new"));
  }

  void anOwnerThatCannotBeKeptLeavesTheFile() {
    if (::geteuid() != 0) QSKIP("needs a file of another user, which only root can make");
    QTemporaryDir dir;
    // The folder is open to everybody so that user 65534 can create a file in it; otherwise the
    // failure would be about folder access and not about the owner.
    QCOMPARE(::chmod(dir.path().toUtf8().constData(), 0777), 0);
    const QString target = dir.filePath("quaycfg.app");
    WriteBytes(target, "old");
    QCOMPARE(::chmod(target.toUtf8().constData(), 0666), 0);
    // As user nobody, the file of root can be written but not given back to root.
    QCOMPARE(::seteuid(65534), 0);
    AtomicFile file;
    const int created = file.Create(target.toStdString(), 0600);
    // errno is copied at once, because the seteuid call that follows may change it.
    const int error = errno;
    // Root is restored before any check: a failing QCOMPARE returns from the test, and the
    // remaining tests would then run as user 65534.
    QCOMPARE(::seteuid(0), 0);
    QCOMPARE(created, -1);
    QCOMPARE(error, EPERM);
    QVERIFY(file.file() == nullptr);
    QCOMPARE(ReadBytes(target), std::string("old"));
    QCOMPARE(Entries(dir), QStringList({"quaycfg.app"}));
  }

  void aFailedCommitKeepsTheOldFile() {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("target");  // a folder cannot be replaced by a file
    WriteBytes(dir.filePath("target/inside"), "kept");
    AtomicFile file;
    // Create succeeds, since it only needs to make a file beside the folder; the failure comes at
    // the rename in Commit.
    QCOMPARE(file.Create(dir.filePath("target").toStdString(), 0644), 0);
    std::fputs("new", file.file());
    QCOMPARE(file.Commit(), -1);
    QVERIFY(errno != 0);
    QCOMPARE(ReadBytes(dir.filePath("target/inside")), std::string("kept"));
    // The single entry shows that the failed Commit removed its temporary file as well.
    QCOMPARE(Entries(dir), QStringList({"target"}));
  }

  void anUncommittedFileLeavesNothing() {
    QTemporaryDir dir;
    {
      // The inner scope destroys the object without a Commit, so its destructor has to remove the
      // half-written file before the folder is listed.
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
    // Only the "missing folder" row has a %1 to fill with the temporary folder; the empty path
    // must reach Create unchanged.
    if (path.contains("%1")) path = path.arg(dir.path());
    QCOMPARE(file.Create(path.toStdString(), 0600), -1);
    QCOMPARE(errno, error);
    QVERIFY(file.file() == nullptr);
  }

  // A filter holds pairs of description and pattern separated by "|" and ends in "||". The pattern
  // is added in brackets only where the description lacks it: "server file|*.app||" gives "server
  // file (*.app)", while "log file(*.log)" stays as it is.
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

// The Q_OBJECT class is defined in a source file, not a header, so moc's output for it is included
// after main.
QTEST_MAIN(AtomicFileTest)
#include "atomic_file_test.moc"
