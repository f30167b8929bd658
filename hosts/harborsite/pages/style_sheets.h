// The site's style sheets, built in from pages/css/*.css: the one every page carries and the
// additions of the dashboard and the node page. Constant texts; any thread.
#pragma once

namespace quay {

extern const char kSiteCss[];
extern const char kDashboardCss[];
extern const char kNodePageCss[];

}  // namespace quay
