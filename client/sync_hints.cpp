#include "client/sync_hints.h"

namespace quay {
namespace {

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// libcurl's words for a peer whose certificate chain does not lead to a trusted CA
// ("unable to get local issuer certificate", "self-signed certificate", ...).
constexpr char kUntrustedCertificate[] = "SSL certificate problem";

}  // namespace

std::string SiteCallHint(const SiteClient::Options& site, const std::string& error) {
  if (Contains(error, kUntrustedCertificate)) {
    return site.ca_cert.empty()
               ? "the site's certificate is not signed by a CA this node trusts: name the CA "
                 "file (PEM) that signed it with --ca-cert FILE"
               : "the site's certificate is not signed by the CA of " + site.ca_cert +
                     ": name the CA file (PEM) that signed it with --ca-cert FILE";
  }
  return "";
}

std::string TransferReportHint(const std::string& report) {
  if (Contains(report, kUntrustedCertificate)) {
    return "the FTP server's certificate is not signed by a CA this node trusts: set "
           "QUAY_FTP_CA_FILE to the CA file (PEM) that signed it";
  }
  return "";
}

}  // namespace quay
