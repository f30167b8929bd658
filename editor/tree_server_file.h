// TreeServerFile: the editor's document and the three-level tree that shows it.
//
// Level 0 is the application entry (one root item per "app" line read), level 1 one item per
// node, level 2 one item per table pair of the node's schema, in the schema's order, showing the
// target table's name. The widget owns the document (ServerDocument); each node item owns its
// node's SchemaPair, which dies with the item. Message boxes and file choosers go through the
// Toolkit given at construction, which must outlive the widget.
//
// The structural edits (AddNode, RenameNode, DeleteNode, AddTable, DeleteTable) act on the
// tree's current item; the main window decides when they run. User-interface thread only.
#pragma once

#include <QTreeWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "editor/server_document.h"
#include "shared/schema_set.h"

namespace quay {

class Toolkit;

class TreeServerFile : public QTreeWidget {
 public:
  explicit TreeServerFile(Toolkit& toolkit, QWidget* parent = nullptr);
  ~TreeServerFile() override;

  // Reads a server file (UTF-16LE with FF FE) from `file` into the empty document and tree.
  // Returns 0, or -1 with LastError() set and nothing built. A node whose schema cannot be
  // loaded gets a message box and stays without tables.
  [[nodiscard]] int LoadServerFile(std::FILE* file);
  // Writes the document as a server file: the mark FF FE and the text, in one write.
  void SaveServerFile(std::FILE* file) const;
  // The text SaveServerFile writes after the mark.
  std::u16string ServerFileText() const;
  const std::u16string& LastError() const { return last_error_; }

  // Discards the document, every node, every schema and every item.
  void ClearAll();

  // Adds a node without settings under the root. Returns -1 after a message box when a node
  // item already shows `name`.
  [[nodiscard]] int AddNode(const std::u16string& name);
  // Renames the node of the current node item; -1 after a message box when the name is taken
  // (the node's own name included).
  [[nodiscard]] int RenameNode(const std::u16string& name);
  // Deletes the node of the current node item with its items and schema. No file is touched.
  void DeleteNode();
  // Appends a pair "table1"/"table1" to the schema of the current node item.
  void AddTable();
  // Appends the pair `target`/`source` to the schema of `nodeItem` (a node item), with its
  // table item showing the target's name.
  void AddTablePair(QTreeWidgetItem* nodeItem, const TableDef& target, const TableDef& source);
  // Deletes the pair of the current table item.
  void DeleteTable();

  // Writes the node's schema file at its schemafileex and recreates its data file empty at its
  // datafileex, asking for other paths (at most 5 in all) when a file cannot be written.
  // Returns true when a chosen path changed the node's settings.
  bool SaveNodeSchema(QTreeWidgetItem* nodeItem);
  // Drops the node item's tables and schema and loads them again from its schemafileex.
  void ReloadNodeSchema(QTreeWidgetItem* nodeItem);

  static int TablePosition(const QTreeWidgetItem* tableItem);
  static int ItemLevel(const QTreeWidgetItem* item);

  // The FTP server's root folder: QUAY_FTP_ROOT, else "/srv/ftp/"; ends with a separator.
  static std::u16string FtpRootFolder();
  // `path` as the FTP server sees it: the part after the root, beginning with "/", when the
  // root occurs in it (letter case and "\" versus "/" aside); else `path` unchanged.
  static std::u16string FtpRelativePath(const std::u16string& path);

  // The document, or null while none is loaded.
  ServerDocument* document() { return document_ ? &*document_ : nullptr; }
  const ServerDocument* document() const { return document_ ? &*document_ : nullptr; }
  ServerNode* FindNode(const std::u16string& name);
  // The node item's schema, or null when it has none.
  SchemaPair* NodeSchema(const QTreeWidgetItem* nodeItem) const;
  // The root item of the document (the last "app" line's), or null.
  QTreeWidgetItem* RootItem() const { return root_; }

 protected:
  // A right click does not move the selection: the context menu selects its item itself.
  void mousePressEvent(QMouseEvent* event) override;
  // The highlighted row is always the current item, whose pages the window shows. A mouse
  // press or drag makes the item under the pointer current and then selects the row under the
  // pointer; when the window refuses that change and reloads the node, the current item is the
  // old one again and the row under the pointer has become another item.
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  // A click or key that makes no item current (on the empty area below the rows, Ctrl on the
  // highlighted row) leaves the highlight on the current item, whose pages stay shown.
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;

 private:
  class Item;

  void GiveNodeItem(const ServerNode& node);
  void LoadNodeTables(Item& nodeItem, const ServerNode& node);
  bool NameTaken(const std::u16string& name) const;
  void ShowNameError(const std::u16string& name, const char* caption);

  Toolkit& toolkit_;
  std::optional<ServerDocument> document_;
  QTreeWidgetItem* root_ = nullptr;
  std::u16string last_error_;
};

}  // namespace quay
