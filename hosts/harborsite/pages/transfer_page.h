// The /transfer page: what a transfer of one location would carry (the component's summary
// table) or why it cannot run, and the command that runs it at the node. A pure function of
// its view; any thread.
#pragma once

#include <string>

namespace quay {

struct TransferPageView {
  std::string location;
  std::string error;         // the component's error; empty when the transfer can run
  std::string summary_html;  // the component's summary table, already escaped by it
  std::string site;          // "https://host:port", as the node reaches the site
  std::string account;
};

// The whole page.
std::string RenderTransferPage(const TransferPageView& view);

}  // namespace quay
