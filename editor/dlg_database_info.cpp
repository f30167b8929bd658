/*
 * Moves one connection string between the document's settings and a set of edit fields, and can
 * try it out against a database. Loading hands the stored string to the fields, an edit raises
 * modified_, and committing builds the string anew and clears the flag. The connection test builds
 * its string from the same fields, so it also covers edits that are not committed yet.
 */
#include "editor/dlg_database_info.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "editor/blocking_wait.h"
#include "editor/connection_fields.h"
#include "editor/nodesmith_dlg.h"
#include "editor/qt_text.h"
#include "editor/toolkit.h"
#include "editor/tree_server_file.h"
#include "shared/db/connection.h"
#include "shared/db/db_error.h"
#include "shared/text.h"

namespace quay {

DlgDatabaseInfo::DlgDatabaseInfo(const PageContext& context, QWidget* parent)
    : PropertyTab(parent), context_(context) {
  setObjectName("dlgDatabaseInfo");
  fields_ = new ConnectionFields("Local Database Info", context.toolkit, this);
  fields_->SetEditedHandler([this] { modified_ = true; });
  auto* test = new QPushButton("Connect Test", this);
  test->setObjectName("connectTestButton");
  test->setAutoDefault(false);
  connect(test, &QPushButton::clicked, this, &DlgDatabaseInfo::ConnectTest);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fields_);
  layout->addWidget(test, 0, Qt::AlignRight);
  layout->addStretch(1);
}

void DlgDatabaseInfo::LoadFromModel() {
  const ServerDocument* document = context_.tree.document();
  if (document == nullptr) return;
  // With no "connect" entry the fields keep what they show.
  auto it = document->settings.find(u"connect");
  if (it != document->settings.end()) fields_->ReadConnectionString(it->second);
}

void DlgDatabaseInfo::CommitToModel() {
  // An unedited page writes nothing, so the stored string is not replaced by one merely rebuilt
  // from the fields.
  if (!modified_) return;
  if (ServerDocument* document = context_.tree.document())
    document->settings[u"connect"] = fields_->BuildConnectionString();
  context_.window.SetServerFileModified();
  modified_ = false;
}

void DlgDatabaseInfo::ConnectTest() {
  // Built before the wait, so the worker gets a plain string and touches no widgets, which Qt
  // allows only on the user-interface thread.
  const std::u16string connect_string = fields_->BuildConnectionString();
  std::u16string failure;
  // A database may take long to answer: the window keeps being drawn meanwhile, takes no input,
  // and a request to close it waits until the outcome has been told.
  QPointer<DlgDatabaseInfo> self(this);
  BlockingWait wait(*this);
  wait.Run([&connect_string, &failure] {
    // Errors are turned into text inside the worker's function, because the outcome is told only
    // after Run has returned.
    try {
      Connection connection;
      connection.Open(connect_string, u"", u"", Connection::ConnectOption::Unspecified);
      connection.Close();
    } catch (const DbError& error) {
      failure = error.Report();
    } catch (const std::exception& error) {
      failure = u"error:" + FromUtf8(error.what()) + u"\n";
    }
  });
  if (self == nullptr) return;  // taken down meanwhile by something other than a close
  // An empty text stands for success: only the catch branches write to failure.
  if (failure.empty())
    context_.toolkit.ShowMessage("Connect Test Success", "success", MessageButtons::Ok,
                                 MessageIcon::None);
  else
    context_.toolkit.ShowMessage(ToQString(failure), "failed", MessageButtons::Ok,
                                 MessageIcon::None);
}

}  // namespace quay
