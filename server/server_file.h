// ServerFile: the central site's configuration (quaycfg.app) as the server component reads
// it: the application entry with its settings and the nodes by location name.
//
// The owner (a Harborgate) supplies the mutex that also guards its cookie store; loading runs
// under it. A reader that only looks the file up once makes the object without one. By default the file is loaded once per object: after a successful ReadServerFile
// nothing changes. An object made with a recheck interval follows the file instead: a later
// ReadServerFile looks at the file at most once per interval (FileWatch) and reads it again
// when it changed; a new version that cannot be read or is no server file leaves the loaded
// one in place and is reported once on standard error. Readers that keep what they look up
// across calls hold a Content() snapshot, which a later reload does not touch. This file pair
// also holds FormatNodeBlock, the
// writer of one node block, which the editor uses; it is built as the small library
// quay_serverfile so that the editor needs nothing else of the server.
#pragma once

#include <atomic>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shared/file_watch.h"
#include "shared/mutex.h"

namespace quay {

// The keys of a node block, in the order the writer puts them (kNodeKeys spells them).
enum class NodeKey {
  kFtp,
  kConnect,
  kSchemaFile,    // the schema file's path on the FTP server (or the site)
  kSchemaFileEx,  // the schema file's path on the central site's disk
  kDataFile,      // the data file's path on the FTP server (or the site)
  kDataFileEx,    // the data file's path on the central site's disk
  kStatus,
  kDescriptor,
  kTransport,
  kRows,
};

inline constexpr const char16_t* kNodeKeys[] = {
    u"ftp",        u"connect",   u"schemafile", u"schemafileex", u"datafile",
    u"datafileex", u"status",    u"descriptor", u"transport",
    u"rows"};

static_assert(std::size(kNodeKeys) == static_cast<size_t>(NodeKey::kRows) + 1);

// The key as the file spells it ("schemafileex").
constexpr const char16_t* NodeKeyName(NodeKey key) { return kNodeKeys[static_cast<int>(key)]; }

struct ServerNode {
  std::u16string name;
  // deciphered; the first value of a key wins. Keys the system does not know are kept as
  // they are (the writer leaves them out).
  std::map<std::u16string, std::u16string> settings;

  std::optional<std::u16string> Setting(const std::u16string& key) const;
  std::optional<std::u16string> Setting(NodeKey key) const { return Setting(NodeKeyName(key)); }
  void Set(NodeKey key, std::u16string value) { settings[NodeKeyName(key)] = std::move(value); }
};

// How a node's files travel: over FTP (the default: a node without a `transport` key) or
// over the central site's own HTTPS (`transport=site`), where the node needs no FTP account.
enum class NodeTransport { kFtp, kSite };

// Which rows a node sends: every selected row (the default: a node without a `rows` key) or
// only the rows that are new or changed since the central site last stored the node's rows
// (`rows=changes`), which the node tells by a state file it keeps in its working folder.
enum class NodeRows { kAll, kChanges };

// The node settings FindNode hands out, in its output order, and the node's transport.
// A node given the site transport needs no `ftp` key; its `ftp` is what the site hands the
// node in place of an FTP text (kSiteTransportText).
struct NodeSettings {
  std::u16string ftp, connect, schemafile, datafile, descriptor, schemafileex, datafileex;
  NodeTransport transport = NodeTransport::kFtp;
  NodeRows rows = NodeRows::kAll;
};

// The transport a `transport` value names: "ftp" or "site" (any case); nothing for another.
std::optional<NodeTransport> ParseNodeTransport(const std::u16string& value);
// The rows a `rows` value names: "all" or "changes" (any case); nothing for another.
std::optional<NodeRows> ParseNodeRows(const std::u16string& value);

// A setting a caller needs of a node: its key (nullptr: not needed this time), where its
// value goes, and the error text (the location follows it) when the node has none.
struct RequiredSetting {
  const char16_t* key;
  std::u16string* output;
  const char16_t* missing;
};

// Copies each of `settings` from `node` in order, then refuses a node whose status is
// "forbidden". Returns 0, or -1 with `error` set for the first setting missing or the refusal.
[[nodiscard]] int ReadNodeSettings(const ServerNode& node, const std::u16string& location,
                                   std::span<const RequiredSetting> settings,
                                   std::u16string& error);

// One version of the file: the application entry and the nodes by location name.
struct ServerFileContent {
  std::u16string app_name;
  std::map<std::u16string, std::u16string> app_settings;
  std::map<std::u16string, ServerNode> nodes;

  std::optional<std::u16string> AppSetting(const std::u16string& key) const;
  const ServerNode* Node(const std::u16string& location) const;
};

class ServerFile {
 public:
  // Loads the file once, under a lock of its own: a reader that shares the object with no one.
  ServerFile() : own_lock_(std::make_unique<Mutex>()), lock_(*own_lock_) {}
  // Loads the file once, under the owner's lock.
  explicit ServerFile(Mutex& lock) : lock_(lock) {}
  // Follows the file: looks at it again at most once per `recheck`.
  ServerFile(Mutex& lock, std::chrono::milliseconds recheck)
      : lock_(lock), watch_(std::make_unique<FileWatch>(recheck)) {}
  ServerFile(const ServerFile&) = delete;
  ServerFile& operator=(const ServerFile&) = delete;

  // Loads the file at `path` (relative paths against the current folder) unless already
  // loaded (or, following the file, unless it is loaded and unchanged). Returns 0, or -1 with
  // `error` set and nothing kept.
  [[nodiscard]] int ReadServerFile(const std::u16string& path, std::u16string& error)
      EXCLUDES(lock_);

  // Loads ./quaycfg.app and looks `location` up in the version loaded, which `content` keeps
  // for the caller whatever a reload does meanwhile. Returns the node, or nullptr with
  // `error` set: `loadFailed` followed by the load's own text, or "error: no this node:" and
  // the location.
  const ServerNode* LookUpNode(const std::u16string& location, std::u16string_view loadFailed,
                               std::u16string& error,
                               std::shared_ptr<const ServerFileContent>& content);

  // Loads ./quaycfg.app and looks the node up; fills `out` as far as it got.
  [[nodiscard]] int FindNode(const std::u16string& location, const std::u16string& user,
                             std::u16string& error, NodeSettings& out);

  bool loaded() const;
  // The loaded version (null before the first load); it stays as it is while held.
  std::shared_ptr<const ServerFileContent> Content() const EXCLUDES(lock_);
  std::optional<std::u16string> AppSetting(const std::u16string& key) const;
  // These read the loaded version in place: an object that follows the file hands out
  // what stays valid only until the next ReadServerFile (use Content() there).
  const ServerNode* Node(const std::u16string& location) const;
  const std::u16string& AppName() const { return Loaded().app_name; }
  const std::map<std::u16string, std::u16string>& AppSettings() const {
    return Loaded().app_settings;
  }
  const std::map<std::u16string, ServerNode>& nodes() const { return Loaded().nodes; }

 private:
  // Reads and parses `path`; the content, or null with `error` set.
  static std::shared_ptr<const ServerFileContent> Parse(const std::u16string& path,
                                                        std::u16string& error);
  // Following the file: reads it again when it changed; what is loaded stays when the new
  // version cannot be used.
  void Reload(const std::u16string& path) REQUIRES(lock_);
  const ServerFileContent& Loaded() const;

  const std::unique_ptr<Mutex> own_lock_;  // null when the owner supplies the lock
  Mutex& lock_;
  std::atomic<bool> loaded_{false};  // set under lock_ once content_ holds a version
  std::shared_ptr<const ServerFileContent> content_ GUARDED_BY(lock_);
  const std::unique_ptr<FileWatch> watch_;  // null: loaded once; used under lock_
};

// The path every server-side caller loads.
inline constexpr char16_t kServerFilePath[] = u".\\quaycfg.app";

// "node=" + Encipher(name) + CRLF, then each of kNodeKeys that the node has, as
// key=Encipher(value) CRLF.
std::u16string FormatNodeBlock(const ServerNode& node);

// The whole file's text after the byte order mark: "app=" line, the application's "connect"
// and "logfile" lines when present (no other application key), then every node's block.
std::u16string ServerFileText(const std::u16string& appName,
                              const std::map<std::u16string, std::u16string>& appSettings,
                              const std::map<std::u16string, ServerNode>& nodes);

// Writes FF FE and ServerFileText as UTF-16LE to a new file (mode 0600: the values hold
// passwords) in the folder of `path`, then renames it over `path`, so that readers see the old
// file or the new one, never a part. Returns 0, or -1 with `error` = SystemErrorText.
[[nodiscard]] int WriteServerFile(const std::u16string& path, const std::u16string& appName,
                                  const std::map<std::u16string, std::u16string>& appSettings,
                                  const std::map<std::u16string, ServerNode>& nodes,
                                  std::u16string& error);

}  // namespace quay
