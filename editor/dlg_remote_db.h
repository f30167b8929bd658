// DlgRemoteDB: the page of a node's database connection string (the node's "connect").
// User-interface thread only.
#pragma once

#include "editor/node_page.h"

namespace quay {

class ConnectionFields;

class DlgRemoteDB : public NodePage {
 public:
  DlgRemoteDB(const PageContext& context, QTreeWidgetItem* nodeItem, QWidget* parent = nullptr);

  void CommitToModel() override;
  void LoadFromModel() override;

  ConnectionFields& fields() const { return *fields_; }

 private:
  ConnectionFields* fields_;
};

}  // namespace quay
