// Fixtures shared by the editor's tests: server and schema files on disk and small readers.
// Test code only; user-interface thread.
#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <string>

#include "editor/nodesmith_dlg.h"
#include "editor/scripted_toolkit.h"
#include "editor/tree_server_file.h"

#include "server/server_file.h"
#include "shared/schema_set.h"

namespace quay::editor_test {

// One server file line as the editor writes it: key "=" Encipher(value) CR LF.
std::u16string Line(const std::u16string& key, const std::u16string& value);

// Writes FF FE and `text` as UTF-16LE.
void WriteUtf16File(const QString& path, const std::u16string& text);
void WriteBytes(const QString& path, const std::string& bytes);
std::string ReadBytes(const QString& path);
bool Exists(const QString& path);

// Writes a schema file (mark and the editor's lines) for `pair`.
void WriteSchemaFile(const QString& path, const SchemaPair& pair);

// A pair of tables named `target` / `source` with one field pair "id".
void AddPair(SchemaPair& pair, const std::u16string& target, const std::u16string& source);

// The server file the server component would read back: the node's settings by key.
std::map<std::u16string, std::u16string> ReadNodeBack(const QString& path,
                                                      const std::u16string& node);

// The base of the tests that drive the main window: a fresh folder, scripted toolkit and
// window for every test function. A test's init() calls OpenWindow and its cleanup()
// CloseWindow, which fails the test when a scripted answer was left unused.
class EditorWindowTest : public QObject {
 protected:
  // `show` maps the window and waits for it, for tests that click or ask for item positions.
  void OpenWindow(bool show);
  void CloseWindow();

  QString Path(const QString& name) const { return dir_->filePath(name); }
  TreeServerFile& Tree() { return dlg_->tree(); }
  QTreeWidgetItem* Root() { return Tree().topLevelItem(0); }

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<ScriptedToolkit> toolkit_;
  std::unique_ptr<NodesmithDlg> dlg_;
};

}  // namespace quay::editor_test
