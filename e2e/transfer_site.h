// TransferSite: a whole central site and one node's folder on this machine, for transfers
// run end to end by the real programs.
//
// It owns a temporary folder with
//   site/      the central site: quaycfg.app, accounts, transfer.log and, by default, the
//              central SQLite database central.db
//   node/      the node's folder: its SQLite database node.db and password files; ferrylink
//              runs here (and keeps its working folder ./ferrylink here)
//   registry   the component registry (QUAY_REGISTRY, set for this process and its children)
// and a folder of its own under the FTP root (QUAY_TEST_FTP_ROOT, else a local folder), where
// each node's schema file and data file lie. Start() runs harborsite on a free loopback port;
// Sync() runs `ferrylink sync` to its end. Programs are found by the paths compiled in
// (see e2e/CMakeLists.txt). Failures of the set-up throw std::runtime_error.
// One thread uses an object; the registry variable is process-wide, so one site at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "testing/test_env.h"

namespace quay::e2e {

class TransferSite {
 public:
  struct Node {
    std::string name;
    std::string status = "active";  // "active", "forbidden", "test"
    std::string descriptor = "End-to-end node";
    std::string schema;  // the schema file's lines (UTF-8, LF); written as the editor does
    // The node's own database; empty: node/node.db.
    std::string connect;
    // The node's FTP string (user:password:host:port:); empty: QUAY_TEST_FTP's.
    std::string ftp;
    // "site": the node's files travel over the site's HTTPS, and it has no FTP account at
    // all; empty: no transport key (FTP).
    std::string transport;
    // "changes": the node sends changed rows only; empty: no rows key (every row).
    std::string rows;
  };

  // `central_connect` empty: a SQLite database in the site folder.
  explicit TransferSite(std::string central_connect = "");
  ~TransferSite();
  TransferSite(const TransferSite&) = delete;
  TransferSite& operator=(const TransferSite&) = delete;

  const std::filesystem::path& site_dir() const { return site_dir_; }
  const std::filesystem::path& node_dir() const { return node_dir_; }
  const std::string& central_connect() const { return central_connect_; }
  std::string node_connect() const;
  std::filesystem::path DataFile(const std::string& node) const;  // as the server sees it
  std::filesystem::path LogFile() const { return site_dir_ / "transfer.log"; }

  // Writes the node's schema file and an empty data file; call WriteServerFile() after the
  // last node.
  void AddNode(const Node& node);
  // quaycfg.app with the central connection, the log and every node added so far.
  void WriteServerFile() const;
  void AddAccount(const std::string& name, const std::string& password,
                  const std::set<std::string>& locations, bool admin = false);

  // Registers both components and starts harborsite; returns its base URL. With `tls`, the
  // site serves HTTPS with a fresh self-signed certificate for 127.0.0.1 (see ca_cert()).
  std::string Start(bool tls = false);
  // The same with more of harborsite's options; with `relative_tls`, harborsite starts in the
  // folder above the site and is given the site folder and the TLS files as relative paths.
  struct StartOptions {
    bool tls = false;
    bool relative_tls = false;
    std::string listen = "127.0.0.1:0";
    std::vector<std::string> extra;
  };
  std::string Start(const StartOptions& options);
  // One more harborsite for the same site folder (Start() registered the components), on a
  // port of its own, whose URL goes to *url: the hosts of a site behind a load balancer.
  std::unique_ptr<ChildProcess> StartHost(std::string* url,
                                          const std::string& listen = "127.0.0.1:0");
  // The running harborsite (null before Start()): its process id and its output.
  ChildProcess* harborsite() const { return harborsite_.get(); }
  std::filesystem::path ca_cert() const { return site_dir_ / "site.crt"; }
  const std::string& url() const { return url_; }
  // Sends the syncs to `url` from now on (a load balancer in front of the site's hosts).
  void UseUrl(std::string url) { url_ = std::move(url); }

  // `ferrylink sync` for `location` as `user`, run in the node's folder, with `extra`
  // options after the usual ones.
  ChildProcess::Result Sync(const std::string& location, const std::string& user,
                            const std::string& password,
                            const std::vector<std::string>& extra = {}) const;

  // The same sync started and left running, for a test that stops it part way.
  std::unique_ptr<ChildProcess> StartSync(const std::string& location, const std::string& user,
                                          const std::string& password,
                                          const std::vector<std::string>& extra = {}) const;

  // `ferrylink ARGS...` run in the node's folder.
  ChildProcess::Result Ferrylink(const std::vector<std::string>& args) const;

  // The transfer log as bytes ("" when it does not exist yet).
  std::string LogText() const;

 private:
  std::unique_ptr<ChildProcess> Launch(const StartOptions& options, std::string* url);

  quay::testing::TempDir root_;
  std::filesystem::path site_dir_, node_dir_, ftp_dir_;
  std::string ftp_folder_;  // the name of ftp_dir_ under the FTP root
  bool ftp_dir_owned_ = false;
  std::string central_connect_;
  std::vector<Node> nodes_;
  std::string url_;
  std::unique_ptr<ChildProcess> harborsite_;
};

// Runs one statement on the database of `connect` (set-up and clean-up work).
void Execute(const std::string& connect, const std::string& sql);
// The rows of `sql`, each as its values' readable forms joined by "|".
std::vector<std::string> Query(const std::string& connect, const std::string& sql);

// 20 random letters and digits: a password for a site that lives as long as a test.
std::string RandomPassword();

// The text of the step `step` in `output`: the rest of the line that starts with `step` + ":",
// trimmed, and the step's indented further lines joined by line feeds; "<none>" when no line
// does (ferrylink sync prints one labelled line per step).
std::string StepText(const std::string& output, const std::string& step);

}  // namespace quay::e2e
