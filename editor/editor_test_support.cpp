/*
 * Writes server and schema fixtures to disk, reads nodes back through ServerFile, and sets up and
 * tears down the window under test. The file writers all end in WriteBytes, which aborts the run
 * when a file cannot be opened, so a test does not go on without its fixture.
 */
#include "editor/editor_test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <mutex>

#include "editor/qt_text.h"
#include "shared/schema_file.h"
#include "shared/transfer_cipher.h"
#include "shared/utf16_file.h"

namespace quay::editor_test {

std::u16string Line(const std::u16string& key, const std::u16string& value) {
  return key + u"=" + Encipher(value) + u"\r\n";
}

void WriteBytes(const QString& path, const std::string& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write fixture");
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void WriteUtf16File(const QString& path, const std::u16string& text) {
  WriteBytes(path, std::string("\xFF\xFE", 2) + EncodeUtf16Le(text));
}

std::string ReadBytes(const QString& path) {
  QFile file(path);
  // A file that cannot be opened reads as empty; Exists tells the two cases apart.
  if (!file.open(QIODevice::ReadOnly)) return std::string();
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool Exists(const QString& path) { return QFileInfo::exists(path); }

void WriteSchemaFile(const QString& path, const SchemaPair& pair) {
  WriteUtf16File(path, SchemaText(pair));
}

void AddPair(SchemaPair& pair, const std::u16string& target, const std::u16string& source) {
  TableDef t;
  t.name = target;
  t.operation = u"insert";
  FieldDef f;
  f.name = u"id";
  f.type = u"int";
  f.length = 4;
  f.keyFlag = u"key";
  t.fields.push_back(f);
  // Copied before the rename, so the source has the same operation and "id" field.
  TableDef s = t;
  s.name = source;
  pair.targets.push_back(t);
  pair.sources.push_back(s);
}

std::map<std::u16string, std::u16string> ReadNodeBack(const QString& path,
                                                      const std::u16string& node) {
  Mutex lock;
  ServerFile file(lock);
  std::u16string error;
  if (file.ReadServerFile(FromQString(path), error) != 0) return {};
  const ServerNode* found = file.Node(node);
  // Returned by value, since the node belongs to the local ServerFile. An empty map means a failed
  // read, an absent node or a node without settings.
  return found != nullptr ? found->settings : std::map<std::u16string, std::u16string>{};
}

void EditorWindowTest::OpenWindow(bool show) {
  dir_ = std::make_unique<QTemporaryDir>();
  toolkit_ = std::make_unique<ScriptedToolkit>();
  dlg_ = std::make_unique<NodesmithDlg>(*toolkit_);
  if (!show) return;
  dlg_->show();
  QVERIFY(QTest::qWaitForWindowExposed(dlg_.get()));
}

void EditorWindowTest::CloseWindow() {
  QCOMPARE(toolkit_->pending(), size_t{0});
  // The window was built on the toolkit, so it goes first.
  dlg_.reset();
  toolkit_.reset();
  dir_.reset();
}

}  // namespace quay::editor_test
