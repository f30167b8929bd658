// Closing the main window while the central database's connection test waits for an answer:
// the close waits for the test and its message, and no page is touched after it is gone. The
// database is a loopback listener that accepts and never answers. Also run under
// AddressSanitizer (scripts/test-all), where a page used after its destruction fails the run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

#include "editor/dlg_database_info.h"
#include "editor/editor_test_support.h"
#include "editor/nodesmith_dlg.h"
#include "editor/qt_text.h"
#include "editor/scripted_toolkit.h"
#include "editor/tree_server_file.h"

using namespace quay;
using namespace quay::editor_test;

Q_DECLARE_METATYPE(quay::MessageAnswer)

namespace {

// A database server that hangs: a TCP listener on 127.0.0.1 that accepts connections on the
// event loop and never sends a byte. Stop() closes them all, and the client then fails.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      qFatal("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      clients_.push_back(client);
      if (onAccept) onAccept();
    });
  }
  ~SilentListener() { Stop(); }

  int port() const { return port_; }
  size_t accepted() const { return clients_.size() + closed_; }
  void Stop() {
    notifier_.reset();
    for (int client : clients_) ::close(client);
    closed_ += clients_.size();
    clients_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::function<void()> onAccept;

 private:
  int fd_ = -1;
  int port_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::vector<int> clients_;
  size_t closed_ = 0;
};

}  // namespace

class ConnectTestCloseTest : public QObject {
  Q_OBJECT

 private slots:
  void closeWaitsForTheConnectionTest_data() {
    QTest::addColumn<bool>("fromWindowSystem");  // the title bar's close, else QWidget::close
    QTest::addColumn<bool>("unsaved");           // the document has changes when the close comes
    QTest::addColumn<MessageAnswer>("answer");   // to "Save changes to", when asked
    QTest::addColumn<bool>("closes");
    QTest::newRow("no changes") << false << false << MessageAnswer::Cancel << true;
    QTest::newRow("no changes, title bar") << true << false << MessageAnswer::Cancel << true;
    QTest::newRow("changes, not saved") << false << true << MessageAnswer::No << true;
    QTest::newRow("changes, close cancelled") << true << true << MessageAnswer::Cancel << false;
  }
  void closeWaitsForTheConnectionTest() {
    QFETCH(bool, fromWindowSystem);
    QFETCH(bool, unsaved);
    QFETCH(MessageAnswer, answer);
    QFETCH(bool, closes);
    SilentListener database;
    QTemporaryDir dir;
    ScriptedToolkit toolkit;
    auto dlg = std::make_unique<NodesmithDlg>(toolkit);
    const QString path = dir.filePath("quaycfg.app");
    const std::u16string connect =
        FromQString(QString("Provider=PostgreSQL;Data Source=127.0.0.1:%1;Initial Catalog=quay;"
                            "User Id=quay;Password=secret;")
                        .arg(database.port()));
    std::u16string error;
    QCOMPARE(WriteServerFile(FromQString(path), u"central", {{u"connect", connect}}, {}, error), 0);
    dlg->OpenServerFile(path);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    dlg->tree().setCurrentItem(dlg->tree().topLevelItem(0));
    QPointer<DlgDatabaseInfo> page = dynamic_cast<DlgDatabaseInfo*>(dlg->tabs().widget(0));
    QVERIFY(page != nullptr);
    toolkit.AnswerMessage(MessageAnswer::Ok);  // the test's outcome
    if (unsaved) {
      dlg->SetServerFileModified();
      toolkit.AnswerMessage(answer);
    }

    // Once the database has the connection, a timer closes the window; then the database
    // gives up and the test ends with a failure.
    bool disabled_while_waiting = false;
    bool open_after_close = false;
    bool page_after_close = false;
    QTimer closer;
    closer.setSingleShot(true);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      disabled_while_waiting = !dlg->isEnabled();
      if (fromWindowSystem)
        dlg->windowHandle()->close();  // as the platform delivers it: a spontaneous event
      else
        dlg->close();
      open_after_close = dlg->isVisible();
      page_after_close = page != nullptr;
      database.Stop();
    });
    database.onAccept = [&closer] { closer.start(20); };
    page->findChild<QPushButton*>("connectTestButton")->click();

    QVERIFY(database.accepted() >= 1);
    QVERIFY(disabled_while_waiting);
    QVERIFY(open_after_close);
    QVERIFY(page_after_close);
    QVERIFY(page != nullptr);
    QVERIFY(dlg->isEnabled());
    QVERIFY(!toolkit.messages().empty());
    const ScriptedToolkit::Message outcome = toolkit.messages()[0];
    QVERIFY2(outcome.caption == "failed" && outcome.text.startsWith("error:"),
             qPrintable(outcome.caption + ": " + outcome.text));
    // The close request follows once the test has told its outcome.
    QCOMPARE(toolkit.messages().size(), size_t{1});
    QTRY_COMPARE(toolkit.messages().size(), size_t{unsaved ? 2u : 1u});
    QTRY_COMPARE(dlg->isVisible(), !closes);
    if (unsaved) QCOMPARE(toolkit.messages()[1].text, "Save changes to" + path);
    QCOMPARE(page != nullptr, !closes);
    QCOMPARE(dlg->tree().topLevelItemCount(), closes ? 0 : 1);
    QCOMPARE(toolkit.pending(), size_t{0});
  }
};

QTEST_MAIN(ConnectTestCloseTest)
#include "connect_test_close_test.moc"
