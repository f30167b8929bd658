// BlockingWait: runs slow work (a database's answer) on a worker thread while the window waits
// for it: the window stays drawn but takes no input, and it does not close under its page.
//
// While the object lives, a request to close the page's window is held back; when the object
// ends it is made again, queued, so that it runs after the page's handler has returned. Create
// it on the stack of the page's handler, around the wait and whatever follows from it (the
// message that tells the outcome). The object watches the window without owning it.
// User-interface thread only; the work runs on its own thread and must touch no widget.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace quay {

class BlockingWait : public QObject {
 public:
  // Holds back the closing of `page`'s top-level window from now on.
  explicit BlockingWait(QWidget& page);
  // Makes a held-back close request again, once the event loop runs.
  ~BlockingWait() override;
  BlockingWait(const BlockingWait&) = delete;
  BlockingWait& operator=(const BlockingWait&) = delete;

  // Runs `work` on a worker thread and returns when it has ended. The window takes no input
  // meanwhile; its events are still processed, so it keeps being drawn.
  void Run(const std::function<void()>& work);

  // Whether a close request arrived and waits for the end of this object.
  bool CloseHeld() const { return close_held_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
  bool close_held_ = false;
};

}  // namespace quay
