#include "client/sync_hints.h"

#include <string_view>

#include "shared/cipher_key.h"

namespace quay {
namespace {

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// libcurl's words for a peer whose certificate chain does not lead to a trusted CA
// ("unable to get local issuer certificate", "self-signed certificate", ...).
constexpr char kUntrustedCertificate[] = "SSL certificate problem";

// A TLS server that hears plain HTTP hangs up on it: libcurl's words for the hang-up.
constexpr const char* kHungUp[] = {"Recv failure", "Connection reset by peer",
                                   "Empty reply from server"};

// The control's words for an FTP string that does not split into its five fields. The site
// wrote five: a node that deciphers with another key reads something else.
constexpr char kFtpStringWrong[] = "error:the ftp string format is wrong,";

// The control's words after a failed extraction; a failed write names its table itself.
constexpr char kExtractionFailed[] = "error:when extract data";
constexpr char kTableNamed[] = "error:when extract table:";

}  // namespace

std::string SiteCallHint(const SiteClient::Options& site, const std::string& error) {
  if (Contains(error, kUntrustedCertificate)) {
    return site.ca_cert.empty()
               ? "the site's certificate is not signed by a CA this node trusts: name the CA "
                 "file (PEM) that signed it with --ca-cert FILE"
               : "the site's certificate is not signed by the CA of " + site.ca_cert +
                     ": name the CA file (PEM) that signed it with --ca-cert FILE";
  }
  constexpr std::string_view kPlain = "http://";
  if (site.site.rfind(kPlain, 0) == 0) {
    for (const char* hung_up : kHungUp) {
      if (Contains(error, hung_up)) {
        return "the site may speak HTTPS: try --site https://" + site.site.substr(kPlain.size());
      }
    }
  }
  return "";
}

std::string TransferReportHint(const std::string& report, const ExtractionPlace& place) {
  if (Contains(report, kUntrustedCertificate)) {
    return "the FTP server's certificate is not signed by a CA this node trusts: set "
           "QUAY_FTP_CA_FILE to the CA file (PEM) that signed it";
  }
  if (Contains(report, kFtpStringWrong)) {
    return "the node cannot decipher the site's texts: the node's cipher key (QUAY_CIPHER_KEY, "
           "else the cipher-key file under QUAY_CONFIG_DIR, here " +
           CipherKeyFilePath() +
           ") must equal the site's; copy the site's key file to the node. With equal keys, the "
           "node's ftp setting in the server file is not the five fields "
           "user:password:host:port:proxy";
  }
  if (Contains(report, kExtractionFailed) && !Contains(report, kTableNamed) &&
      !place.table.empty()) {
    std::string where = "the failing SELECT ran on table " + place.table + " of the schema file " +
                        place.schema_file;
    if (!place.schema_copy.empty()) where += " (its copy at the node: " + place.schema_copy + ")";
    return where +
           ": check that the node's database has that table and every field the schema file "
           "names for it";
  }
  return "";
}

}  // namespace quay
