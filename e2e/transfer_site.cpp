/*
 * Sets up a central site and its nodes in folders of their own, runs the real programs on them as
 * child processes and reads back the results. The constructor prepares the folders and SQLite
 * files; AddNode then collects nodes, WriteServerFile turns them into the site's settings, and
 * AddAccount extends the account file. Start comes after these and stores the URL that every sync
 * passes to ferrylink, so no sync can precede it. Execute and Query go straight to a database,
 * past both programs, and StepText picks one step out of the client's output.
 */
#include "e2e/transfer_site.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "hosts/harborsite/auth/account_store.h"
#include "server/test_site.h"
#include "shared/db/connection.h"
#include "shared/db/recordset.h"
#include "shared/status.h"
#include "shared/text.h"

namespace quay::e2e {
namespace {

namespace fs = std::filesystem;

// Throws, where a GoogleTest ASSERT would only return and needs a void function; constructors and
// helpers that return values can thus stop at the first failure.
void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

void Require(const Status& status) { Require(status.ok(), status.message()); }

// The schema file as the editor writes it: FF FE, UTF-16LE, CR LF line ends.
std::string SchemaFileBytes(const std::string& lines) {
  // Expects lines ending in a lone LF and puts a CR before each: "a", LF, "b" becomes "a", CR, LF,
  // "b". Text that already had CR LF would end up with two CRs.
  std::u16string text;
  for (char16_t c : FromUtf8(lines)) {
    if (c == u'\n') text += u'\r';
    text += c;
  }
  return quay::testing::Utf16FileBytes(text);
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  // For blank text begin is npos, and substr would throw on it.
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The database layer opens existing SQLite files only, as a site's database would be.
void CreateSqliteFile(const fs::path& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
  // SQLite can hand back a handle even when opening fails, so it is closed before the result is
  // checked; closing a null handle does nothing.
  sqlite3_close(db);
  Require(rc == SQLITE_OK, "cannot create " + path.string());
}

}  // namespace

TransferSite::TransferSite(std::string central_connect)
    : site_dir_(root_ / "site"), node_dir_(root_ / "node"),
      central_connect_(std::move(central_connect)) {
  fs::create_directories(site_dir_);
  fs::create_directories(node_dir_);
  CreateSqliteFile(node_dir_ / "node.db");
  // An empty string selects a SQLite file in the site's folder. The finished string goes into the
  // server file as well as to the tests, so both work on the same database.
  if (central_connect_.empty()) {
    CreateSqliteFile(site_dir_ / "central.db");
    central_connect_ = "Provider=SQLite;Data Source=" + (site_dir_ / "central.db").string() + ";";
  }
  // The schema and data files lie under the FTP server's root, in a folder of this site.
  const std::string ftp_root = quay::testing::Env("QUAY_TEST_FTP_ROOT");
  if (!ftp_root.empty()) {
    std::string templ = (fs::path(ftp_root) / "e2e-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, which is why it gets the string's own buffer, and
    // it creates a folder with an unused name. Several sites can therefore share one FTP root.
    Require(mkdtemp(templ.data()) != nullptr, "cannot create a folder under " + ftp_root);
    ftp_dir_ = templ;
    // mkdtemp grants access to the owner alone, while the FTP server may run as another user and
    // has to read and write here.
    fs::permissions(ftp_dir_, fs::perms::all);
    ftp_dir_owned_ = true;
  } else {
    ftp_dir_ = root_ / "ftproot" / "e2e";
    fs::create_directories(ftp_dir_);
  }
  ftp_folder_ = ftp_dir_.filename().string();
  setenv("QUAY_REGISTRY", (root_ / "registry").c_str(), 1);
}

TransferSite::~TransferSite() {
  harborsite_.reset();
  if (ftp_dir_owned_) {
    // The overload with an error code is used because an exception must not leave a destructor.
    // Only the folder made by mkdtemp needs this; the fallback lies under root_.
    std::error_code ec;
    fs::remove_all(ftp_dir_, ec);
  }
}

std::string TransferSite::node_connect() const {
  return "Provider=SQLite;Data Source=" + (node_dir_ / "node.db").string() + ";";
}

fs::path TransferSite::DataFile(const std::string& node) const {
  return ftp_dir_ / (node + ".dat");
}

// Writes the node's schema file and an empty data file, so a size of 0 later means that nothing
// was uploaded. The site learns of the node only when WriteServerFile runs afterwards.
void TransferSite::AddNode(const Node& node) {
  quay::testing::WriteFile(ftp_dir_ / (node.name + ".shm"), SchemaFileBytes(node.schema));
  quay::testing::WriteFile(DataFile(node.name), "");
  nodes_.push_back(node);
}

void TransferSite::WriteServerFile() const {
  std::string ftp = quay::testing::Env("QUAY_TEST_FTP");
  if (ftp.empty()) ftp = "quay:none:127.0.0.1:9:";  // pages only: no transfer reaches it
  std::vector<quay::testing::SiteNode> blocks;
  for (const Node& node : nodes_) {
    // The path as the FTP server sees it, from its root and with backslashes: folder "e2e-Ab12Cd"
    // and node "site1" give "\e2e-Ab12Cd\site1.shm". The settings ending in "ex" name the same
    // files by their local path.
    const std::string remote = "\\" + ftp_folder_ + "\\" + node.name;
    quay::testing::SiteNode block;
    block.name = FromUtf8(node.name);
    block.settings = {
        {u"connect", FromUtf8(node.connect.empty() ? node_connect() : node.connect)},
        {u"schemafile", FromUtf8(remote + ".shm")},
        {u"schemafileex", FromUtf8((ftp_dir_ / (node.name + ".shm")).string())},
        {u"datafile", FromUtf8(remote + ".dat")},
        {u"datafileex", FromUtf8(DataFile(node.name).string())},
        {u"status", FromUtf8(node.status)},
        {u"descriptor", FromUtf8(node.descriptor)},
    };
    // A node gets either an ftp or a transport setting, never both. Its own ftp value takes
    // precedence over the common one.
    if (node.transport.empty()) {
      block.settings.insert(block.settings.begin(),
                            {u"ftp", FromUtf8(node.ftp.empty() ? ftp : node.ftp)});
    } else {
      block.settings.emplace_back(u"transport", FromUtf8(node.transport));
    }
    if (!node.rows.empty()) block.settings.emplace_back(u"rows", FromUtf8(node.rows));
    blocks.push_back(std::move(block));
  }
  quay::testing::WriteFile(
      site_dir_ / "quaycfg.app",
      quay::testing::ServerFileBytes(
          u"End-to-end site",
          {{u"connect", FromUtf8(central_connect_)}, {u"logfile", FromUtf8(LogFile().string())}},
          blocks));
}

void TransferSite::AddAccount(const std::string& name, const std::string& password,
                              const std::set<std::string>& locations, bool admin) {
  // Loads the file before changing it, so that accounts added by earlier calls are kept.
  AccountStore accounts;
  const std::string path = (site_dir_ / "accounts").string();
  Require(accounts.Load(path));
  Require(accounts.Set(name, password, locations, admin));
  Require(accounts.Save(path));
}

std::string TransferSite::Start(bool tls) {
  StartOptions options;
  options.tls = tls;
  return Start(options);
}

std::string TransferSite::Start(const StartOptions& options) {
  for (const char* library : {QUAY_E2E_HARBORLINE_LIBRARY, QUAY_E2E_FERRYLINK_LIBRARY}) {
    const auto registered = ChildProcess::Run({QUAY_E2E_QUAYCTL, "register", library}, site_dir_);
    Require(registered.exit_code == 0, "quayctl register failed: " + registered.output);
  }
  harborsite_ = Launch(options, &url_);
  return url_;
}

// Starts a further host on the same site folder. It registers nothing and leaves url_ alone, so
// syncs keep going to the host from Start.
std::unique_ptr<ChildProcess> TransferSite::StartHost(std::string* url,
                                                      const std::string& listen) {
  StartOptions options;
  options.listen = listen;
  return Launch(options, url);
}

std::unique_ptr<ChildProcess> TransferSite::Launch(const StartOptions& options,
                                                   std::string* url) {
  // With relative_tls the host starts in the parent of the site folder and receives its paths
  // relative to that, so the site folder is passed as just "site".
  const bool relative = options.tls && options.relative_tls;
  const fs::path start_dir = relative ? site_dir_.parent_path() : site_dir_;
  auto named = [&](const fs::path& path) {
    return relative ? fs::relative(path, start_dir).string() : path.string();
  };
  std::vector<std::string> command = {QUAY_E2E_HARBORSITE, "--site", named(site_dir_),
                                      "--listen", options.listen};
  if (options.tls) {
    const fs::path key = site_dir_ / "site.key";
    const auto made = ChildProcess::Run(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-keyout", key.string(), "-out", ca_cert().string()},
        site_dir_);
    Require(made.exit_code == 0, "openssl req failed: " + made.output);
    command.insert(command.end(), {"--tls-cert", named(ca_cert()), "--tls-key", named(key)});
  }
  command.insert(command.end(), options.extra.begin(), options.extra.end());
  auto host = std::make_unique<ChildProcess>(command, start_dir);
  // Blocks until the host announces itself, so callers get a URL that is already being served.
  // That URL is cut from this line, from "http" up to the next blank.
  const std::string banner = host->WaitForLine("harborsite: serving ", std::chrono::seconds(30));
  if (banner.empty()) {
    // The host's own output goes into the exception, as it is the best hint at why the start
    // failed.
    const std::string output = host->Terminate().output;
    throw std::runtime_error("harborsite did not start: " + output);
  }
  // "harborsite: serving http://127.0.0.1:PORT from DIR"
  const size_t begin = banner.find("http");
  *url = banner.substr(begin, banner.find(' ', begin) - begin);
  return host;
}

ChildProcess::Result TransferSite::Sync(const std::string& location, const std::string& user,
                                        const std::string& password,
                                        const std::vector<std::string>& extra) const {
  return StartSync(location, user, password, extra)->Wait();
}

std::unique_ptr<ChildProcess> TransferSite::StartSync(const std::string& location,
                                                      const std::string& user,
                                                      const std::string& password,
                                                      const std::vector<std::string>& extra) const {
  const fs::path password_file = node_dir_ / ("password-" + user);
  // Written aside and renamed into place: syncs started a moment ago may be reading it, and
  // another thread may be writing it too.
  static std::atomic<int> writes{0};
  // Process id and counter keep the name apart from those of other processes and threads, for
  // example "password-alice.4711.0.new".
  const fs::path written = password_file.string() + "." + std::to_string(::getpid()) + "." +
                           std::to_string(writes++) + ".new";
  {
    std::ofstream out(written, std::ios::trunc);
    out << password << "\n";
  }
  // Access is narrowed before the rename, so the file never appears under its final name with
  // wider rights.
  fs::permissions(written, fs::perms::owner_read | fs::perms::owner_write);
  fs::rename(written, password_file);
  std::vector<std::string> command = {QUAY_E2E_FERRYLINK, "sync", "--site", url_,
                                      "--location", location, "--user", user,
                                      "--password-file", password_file.string()};
  command.insert(command.end(), extra.begin(), extra.end());
  // The client runs in the node's folder, which is why its working files turn up in "ferrylink"
  // below node_dir().
  return std::make_unique<ChildProcess>(command, node_dir_);
}

ChildProcess::Result TransferSite::Ferrylink(const std::vector<std::string>& args) const {
  std::vector<std::string> command = {QUAY_E2E_FERRYLINK};
  command.insert(command.end(), args.begin(), args.end());
  return ChildProcess::Run(command, node_dir_);
}

std::string TransferSite::LogText() const { return quay::testing::ReadFile(LogFile()); }

void Execute(const std::string& connect, const std::string& sql) {
  Connection connection;
  connection.Open(FromUtf8(connect));
  connection.Execute(FromUtf8(sql));
}

// Returns one string per row, so (1, 'A1', 12.5) becomes "1|A1|12.5"; an empty result gives an
// empty list.
std::vector<std::string> Query(const std::string& connect, const std::string& sql) {
  Connection connection;
  connection.Open(FromUtf8(connect));
  Recordset records;
  records.Open(FromUtf8(sql), connection, Recordset::CursorType::Static);
  std::vector<std::string> rows;
  while (!records.IsEOF()) {
    std::string row;
    for (size_t i = 0; i < records.Fields().Count(); ++i) {
      if (i) row += "|";
      row += ToUtf8(records.Fields().Item(i).Value().ToText());
    }
    rows.push_back(row);
    records.MoveNext();
  }
  records.Close();
  return rows;
}

std::string RandomPassword() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  // Leaves out l, I, O, 0 and 1, which are easily confused. The sizeof below also counts the
  // closing NUL, hence the minus one.
  static const char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string password;
  for (int i = 0; i < 20; ++i) {
    const unsigned char c = static_cast<unsigned char>(random.get());
    password += kChars[c % (sizeof kChars - 1)];
  }
  return password;
}

std::string StepText(const std::string& output, const std::string& step) {
  std::istringstream lines(output);
  std::string line;
  const std::string indent(19, ' ');  // a step's further lines
  while (std::getline(lines, line)) {
    // The name must open the line and be followed by a colon, so "import" does not match a line
    // that starts with "imported:".
    if (line.rfind(step + ":", 0) != 0) continue;
    std::string text = Trim(line.substr(step.size() + 1));
    while (std::getline(lines, line) && line.rfind(indent, 0) == 0) {
      text += "\n" + line.substr(indent.size());
    }
    return text;
  }
  return "<none>";
}

}  // namespace quay::e2e
