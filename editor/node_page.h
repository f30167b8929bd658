// NodePage: the common part of the pages that edit one node's settings: the node they edit,
// found by its tree item's text when they load and when they commit (so a renamed node stays
// the page's node), and the page's change flag. The node item outlives the page.
// User-interface thread only.
#pragma once

#include <QTreeWidgetItem>

#include "editor/page_context.h"
#include "editor/property_tab.h"
#include "editor/qt_text.h"
#include "editor/tree_server_file.h"

namespace quay {

class NodePage : public PropertyTab {
 public:
  NodePage(const PageContext& context, QTreeWidgetItem* nodeItem, QWidget* parent)
      : PropertyTab(parent), context_(context), node_item_(nodeItem) {}

  bool IsModified() const override { return modified_; }

 protected:
  // The node this page edits, or null when the document has no node of that name.
  ServerNode* Node() const { return context_.tree.FindNode(FromQString(node_item_->text(0))); }
  // The node's value of `key`, empty when absent.
  QString Value(NodeKey key) const {
    const ServerNode* node = Node();
    if (node == nullptr) return QString();
    return ToQString(node->Setting(key).value_or(u""));
  }
  void MarkModified() { modified_ = true; }

  PageContext context_;
  QTreeWidgetItem* node_item_;
  bool modified_ = false;
};

}  // namespace quay
