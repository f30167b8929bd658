/*
 * Edits a node's "connect" string through a ConnectionFields widget: loading fills it from the
 * node, and committing stores the string it builds.
 */
#include "editor/dlg_remote_db.h"

#include <QVBoxLayout>

#include "editor/connection_fields.h"
#include "editor/nodesmith_dlg.h"

namespace quay {

DlgRemoteDB::DlgRemoteDB(const PageContext& context, QTreeWidgetItem* nodeItem, QWidget* parent)
    : NodePage(context, nodeItem, parent) {
  setObjectName("dlgRemoteDB");
  fields_ = new ConnectionFields("Remote Database Info", context.toolkit, this);
  fields_->SetEditedHandler([this] { MarkModified(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fields_);
  layout->addStretch(1);
}

void DlgRemoteDB::LoadFromModel() {
  if (const ServerNode* node = Node()) {
    auto it = node->settings.find(u"connect");
    // Without the entry the fields stay as they are.
    if (it != node->settings.end()) fields_->ReadConnectionString(it->second);
  }
}

void DlgRemoteDB::CommitToModel() {
  // Only an edited page rebuilds the string, so merely opening it leaves the stored text
  // untouched.
  if (!modified_) return;
  if (ServerNode* node = Node()) node->Set(NodeKey::kConnect, fields_->BuildConnectionString());
  context_.window.SetServerFileModified();
  modified_ = false;
}

}  // namespace quay
