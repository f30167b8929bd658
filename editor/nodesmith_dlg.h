// NodesmithDlg: the editor's main window: the server tree on the left, the pages of the
// selected item in a tab control on the right, the File and Help menus and the Exit button.
//
// The window owns the current file path, the three modified marks and the pages (through the
// tab control). It runs the selection protocol: before a selection change takes effect it
// commits the pages, re-reads a node whose schema path changed (refusing the change when the
// new item was one of that node's old table items) and then builds the pages of the new item.
// Pages call back only to set the marks. Questions go through the Toolkit given at
// construction, which must outlive the window. User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <vector>

class QMenu;
class QMenuBar;
class QTabWidget;
class QTreeWidgetItem;

namespace quay {

class PropertyTab;
class Toolkit;
class TreeServerFile;

class NodesmithDlg : public QDialog {
 public:
  explicit NodesmithDlg(Toolkit& toolkit, QWidget* parent = nullptr);
  ~NodesmithDlg() override;

  // File menu and Exit.
  void OnOpen();
  void OnSave();
  void OnSaveAs();
  void OnExit();
  // Opens `path` as the current server file (what Open does once a path is chosen).
  void OpenServerFile(const QString& path);

  // Tree context menu commands; each acts on the selected item.
  void OnAddNode();
  void OnRenameNode();
  void OnDeleteNode();
  void OnAddTable();
  void OnAddTablesFromDatabase();
  void OnDeleteTable();
  void OnAbout();

  // The tree's context menu for a request at `pos` (tree viewport coordinates): selects the item
  // there first; null when no item lies there or the selection was refused.
  std::unique_ptr<QMenu> PrepareTreeMenu(const QPoint& pos);

  // Commits every open page, then writes the schema of a node whose tables changed.
  void CommitPages();

  // The modified marks, set by commands and pages.
  void SetServerFileModified() { server_file_modified_ = true; }
  void SetSchemaChanged(QTreeWidgetItem* nodeItem) { schema_changed_node_ = nodeItem; }
  void SetSchemaPathChanged() { schema_path_changed_ = true; }
  bool ServerFileModified() const { return server_file_modified_; }
  QTreeWidgetItem* SchemaChangedNode() const { return schema_changed_node_; }
  bool SchemaPathChanged() const { return schema_path_changed_; }

  const QString& CurrentPath() const { return current_path_; }
  TreeServerFile& tree() { return *tree_; }
  QTabWidget& tabs() { return *tabs_; }
  std::vector<PropertyTab*> pages() const;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnCurrentItemChanged(QTreeWidgetItem* now, QTreeWidgetItem* old);
  void OnTreeContextMenu(const QPoint& pos);
  void CreatePages(QTreeWidgetItem* item, int tab);
  void DestroyPages();
  // Makes `item` current without running the selection protocol.
  void SelectQuietly(QTreeWidgetItem* item);
  // The "Save changes to" prompt; false when the user cancelled.
  bool AskSaveChanges();
  void WriteServerFile();
  void ClearMarks();

  Toolkit& toolkit_;
  TreeServerFile* tree_;
  QTabWidget* tabs_;
  QMenuBar* menu_bar_;
  QString current_path_;
  bool server_file_modified_ = false;
  QTreeWidgetItem* schema_changed_node_ = nullptr;
  bool schema_path_changed_ = false;
  bool in_selection_ = false;      // the selection protocol (or a quiet change) is running
  bool selection_refused_ = false;  // the last protocol run refused its change
};

}  // namespace quay
