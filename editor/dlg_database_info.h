// DlgDatabaseInfo: the page of the central database's connection string (the application's
// "connect"), with a connection test that opens and closes a connection with the fields as
// they stand. The test runs on a worker thread while the window stays drawn but takes no
// input; closing the window waits until the test has told its outcome. User-interface thread
// only.
#pragma once

#include "editor/page_context.h"
#include "editor/property_tab.h"

namespace quay {

class ConnectionFields;

class DlgDatabaseInfo : public PropertyTab {
 public:
  DlgDatabaseInfo(const PageContext& context, QWidget* parent = nullptr);

  void CommitToModel() override;
  void LoadFromModel() override;
  bool IsModified() const override { return modified_; }

  // Opens and closes a connection with the current fields; tells the outcome in a message box.
  void ConnectTest();

  ConnectionFields& fields() const { return *fields_; }

 private:
  PageContext context_;
  ConnectionFields* fields_;
  bool modified_ = false;
};

}  // namespace quay
