// PropertyTab: a page of the main window's tab control.
//
// A page edits part of the document for the item selected in the tree. It holds its edits
// until the main window calls CommitToModel (before every selection change, Open, Save,
// Save as and Exit). The main window owns its pages through the tab control and destroys them
// when the selection moves. User-interface thread only.
#pragma once

#include <QWidget>

namespace quay {

class PropertyTab : public QWidget {
 public:
  explicit PropertyTab(QWidget* parent = nullptr) : QWidget(parent) {}

  // Writes the page's uncommitted changes into the document; clears the page's change flag.
  virtual void CommitToModel() = 0;
  // Fills the page's fields from the document; called once, when the page is created.
  virtual void LoadFromModel() = 0;
  // Whether the page holds uncommitted changes.
  virtual bool IsModified() const = 0;
};

}  // namespace quay
