// DlgFile: the page of a node's schema and data file paths, each as seen on this machine
// (schemafileex, datafileex) and relative to the FTP root (schemafile, datafile). The fields
// are read-only; the "..." buttons choose a path and derive the relative one. A new schema
// path makes the main window re-read the node's tables at the next selection change.
// User-interface thread only.
#pragma once

#include "editor/node_page.h"

class QLineEdit;

namespace quay {

class DlgFile : public NodePage {
 public:
  DlgFile(const PageContext& context, QTreeWidgetItem* nodeItem, QWidget* parent = nullptr);

  void CommitToModel() override;
  void LoadFromModel() override;

  void ChooseSchemaFile();
  void ChooseDataFile();

  QLineEdit* SchemaFile() const { return schema_file_; }
  QLineEdit* SchemaRelative() const { return schema_relative_; }
  QLineEdit* DataFile() const { return data_file_; }
  QLineEdit* DataRelative() const { return data_relative_; }

 private:
  bool Choose(const QString& filter, const QString& extension, QLineEdit* path,
              QLineEdit* relative);

  QLineEdit* schema_file_;
  QLineEdit* schema_relative_;
  QLineEdit* data_file_;
  QLineEdit* data_relative_;
};

}  // namespace quay
