// DlgLog: the page of the transfer log's path (the application's "logfile"), typed or chosen
// with "...". User-interface thread only.
#pragma once

#include "editor/page_context.h"
#include "editor/property_tab.h"

class QLineEdit;

namespace quay {

class DlgLog : public PropertyTab {
 public:
  DlgLog(const PageContext& context, QWidget* parent = nullptr);

  void CommitToModel() override;
  void LoadFromModel() override;
  bool IsModified() const override { return modified_; }

  // The "..." button: an open chooser; a chosen path goes into the field as chosen.
  void ChooseLogFile();

  QLineEdit* LogFile() const { return log_file_; }

 private:
  PageContext context_;
  QLineEdit* log_file_;
  bool modified_ = false;
};

}  // namespace quay
