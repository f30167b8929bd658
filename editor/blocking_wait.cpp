#include "editor/blocking_wait.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QThread>
#include <QWidget>
#include <memory>

namespace quay {

BlockingWait::BlockingWait(QWidget& page) : window_(page.window()) {
  window_->installEventFilter(this);
}

BlockingWait::~BlockingWait() {
  if (window_ == nullptr) return;
  window_->removeEventFilter(this);
  // Queued: closing runs Exit, which destroys the pages, and the page whose handler created
  // this object is still on the stack.
  if (close_held_) QMetaObject::invokeMethod(window_.data(), &QWidget::close, Qt::QueuedConnection);
}

bool BlockingWait::eventFilter(QObject* watched, QEvent* event) {
  // A disabled window still gets close requests (its title bar, the session, close()).
  if (watched == window_ && event->type() == QEvent::Close) {
    event->ignore();
    close_held_ = true;
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void BlockingWait::Run(const std::function<void()>& work) {
  std::unique_ptr<QThread> worker(QThread::create(work));
  QEventLoop loop;
  connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
  const bool was_enabled = window_ != nullptr && window_->isEnabled();
  if (was_enabled) window_->setEnabled(false);
  worker->start();
  loop.exec();
  worker->wait();
  if (was_enabled && window_ != nullptr) window_->setEnabled(true);
}

}  // namespace quay
