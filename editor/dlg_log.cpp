/*
 * Lets the user type or pick one path and keeps it in the document's "logfile" setting. Both ways
 * of changing it raise modified_, without which CommitToModel writes nothing.
 */
#include "editor/dlg_log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/nodesmith_dlg.h"
#include "editor/qt_text.h"
#include "editor/toolkit.h"
#include "editor/tree_server_file.h"

namespace quay {

DlgLog::DlgLog(const PageContext& context, QWidget* parent)
    : PropertyTab(parent), context_(context) {
  setObjectName("dlgLog");
  auto* label = new QLabel("Log File", this);
  log_file_ = new QLineEdit(this);
  log_file_->setObjectName("logFile");
  label->setBuddy(log_file_);
  auto* choose = new QPushButton("...", this);
  choose->setObjectName("chooseLogButton");
  choose->setAutoDefault(false);
  // textEdited reports typing but not setText, so LoadFromModel leaves the page unmodified.
  connect(log_file_, &QLineEdit::textEdited, this, [this] { modified_ = true; });
  connect(choose, &QPushButton::clicked, this, &DlgLog::ChooseLogFile);
  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(log_file_, 1);
  row->addWidget(choose);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addStretch(1);
}

void DlgLog::LoadFromModel() {
  const ServerDocument* document = context_.tree.document();
  if (document == nullptr) return;
  auto it = document->settings.find(u"logfile");
  // A document without the entry leaves the field as it is.
  if (it != document->settings.end()) log_file_->setText(ToQString(it->second));
}

void DlgLog::CommitToModel() {
  // This also keeps an untouched page from creating a "logfile" entry, since operator[] below adds
  // a missing key.
  if (!modified_) return;
  if (ServerDocument* document = context_.tree.document())
    document->settings[u"logfile"] = FromQString(log_file_->text());
  context_.window.SetServerFileModified();
  modified_ = false;
}

void DlgLog::ChooseLogFile() {
  ChooserRequest request;
  request.kind = ChooserKind::Open;
  request.filter = "log file(*.log)|*.log||";
  request.defaultExtension = "log";
  request.proposedName = "logfile.log";
  const std::optional<QString> choice = context_.toolkit.ChooseFile(request);
  // Cancelling keeps both the path and the modified state.
  if (!choice) return;
  log_file_->setText(*choice);
  // Raised explicitly, because setText does not emit textEdited.
  modified_ = true;
}

}  // namespace quay
