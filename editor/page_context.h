// PageContext: what every page of the main window works with: the window (to set its modified
// marks), the document tree and the toolkit for its questions. The window owns all three and
// outlives its pages. User-interface thread only.
#pragma once

namespace quay {

class NodesmithDlg;
class Toolkit;
class TreeServerFile;

struct PageContext {
  NodesmithDlg& window;
  TreeServerFile& tree;
  Toolkit& toolkit;
};

}  // namespace quay
