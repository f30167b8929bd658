/*
 * Puts an escaped location and either the error alone or the summary with the node's command into
 * one HTML body, which HtmlPage wraps.
 */
#include "hosts/harborsite/pages/transfer_page.h"

#include "hosts/harborsite/pages/html.h"

namespace quay {

std::string RenderTransferPage(const TransferPageView& view) {
  std::string body = "<p>Location <b id='location'>" + HtmlEscape(view.location) + "</b></p>\n";
  if (!view.error.empty()) {
    body += "<p class='error' id='error'>" + HtmlEscape(view.error) + "</p>\n";
  } else {
    // Inserted as it is: the table is markup, and escaping it would show its tags as text.
    body += "<div id='summary'>" + view.summary_html + "</div>\n";
    body += "<p>At the node, run:</p>\n<pre id='command'>ferrylink sync --site " +
            HtmlEscape(view.site) + " --location '" + HtmlEscape(view.location) + "' --user '" +
            HtmlEscape(view.account) + "' --password-file FILE</pre>\n";
  }
  return HtmlPage("Transfer", body);
}

}  // namespace quay
