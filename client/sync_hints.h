// What to do about a failed step of `ferrylink sync`. The step's own text (libcurl's, the
// site's or the control's words) is printed as it came, because the same text travels to the
// site's log and is compared there; the remedy goes on a "hint:" line of its own below it.
// Each function returns "" when it knows no remedy for the text.
#pragma once

#include <string>

#include "client/site_client.h"

namespace quay {

// A call to the site that failed: `error` as SiteClient::Call gives it.
std::string SiteCallHint(const SiteClient::Options& site, const std::string& error);

// Where the extraction stood when it failed: the table whose rows it was selecting (empty
// before the first SELECT ran or after the last one finished), the schema file as the site
// names it and the node's local copy of it.
struct ExtractionPlace {
  std::string table;
  std::string schema_file;
  std::string schema_copy;
};

// The control's error report of a transfer that failed.
std::string TransferReportHint(const std::string& report, const ExtractionPlace& place);

}  // namespace quay
