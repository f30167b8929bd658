// SetUpDashboardSite: a central site whose transfer history is worth looking at, for the
// dashboard's browser test and the pictures in doc/.
//
// Four nodes: "harbour" (transfers well), "depot" (its imports fail: the central database
// lacks its table), "pier" (succeeded until two days ago: late) and "lighthouse" (never
// transferred). The week before today is written into the site's history store as harborsite
// would have recorded it (so the charts have a past); then harborsite starts and today's
// transfers run for real through `ferrylink sync`: harbour twice (the second time with one row
// more), depot once, failing. Needs the FTP server of scripts/with-test-servers. Throws
// std::runtime_error when the site cannot be set up.
#pragma once

#include <string>

#include "e2e/transfer_site.h"

namespace quay::e2e {

struct DashboardSite {
  std::string admin, admin_password;  // an administrator
  std::string node, node_password;    // an account of harbour only
  int harbour_successes = 0;          // in the whole history, seeded and real
  int harbour_failures = 0;
};

DashboardSite SetUpDashboardSite(TransferSite& site);

}  // namespace quay::e2e
