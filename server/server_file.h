// ServerFile: the central site's configuration (quaycfg.app) as the server component reads
// it: the application entry with its settings and the nodes by location name.
//
// The owner (a Harborgate) supplies the mutex that also guards its cookie store; loading runs
// under it, once per object, and the loaded model is read without it afterwards. After a
// successful ReadServerFile nothing changes. This file pair also holds FormatNodeBlock, the
// writer of one node block, which the editor uses; it is built as the small library
// quay_serverfile so that the editor needs nothing else of the server.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>

#include "shared/mutex.h"

namespace quay {

struct ServerNode {
  std::u16string name;
  std::map<std::u16string, std::u16string> settings;  // deciphered; the first value of a key wins

  std::optional<std::u16string> Setting(const std::u16string& key) const;
};

// The seven node settings FindNode hands out, in its output order.
struct NodeSettings {
  std::u16string ftp, connect, schemafile, datafile, descriptor, schemafileex, datafileex;
};

class ServerFile {
 public:
  explicit ServerFile(Mutex& lock) : lock_(lock) {}
  ServerFile(const ServerFile&) = delete;
  ServerFile& operator=(const ServerFile&) = delete;

  // Loads the file at `path` (relative paths against the current folder) unless already
  // loaded. Returns 0, or -1 with `error` set and nothing kept.
  [[nodiscard]] int ReadServerFile(const std::u16string& path, std::u16string& error)
      EXCLUDES(lock_);

  // Loads ./quaycfg.app and looks the node up; fills `out` as far as it got.
  [[nodiscard]] int FindNode(const std::u16string& location, const std::u16string& user,
                             std::u16string& error, NodeSettings& out);

  bool loaded() const;
  std::optional<std::u16string> AppSetting(const std::u16string& key) const;
  const ServerNode* Node(const std::u16string& location) const;
  const std::u16string& AppName() const { return app_name_; }
  const std::map<std::u16string, std::u16string>& AppSettings() const { return app_settings_; }
  const std::map<std::u16string, ServerNode>& nodes() const { return nodes_; }

 private:
  Mutex& lock_;
  std::atomic<bool> loaded_{false};  // set under lock_ once the model is complete
  bool has_app_ GUARDED_BY(lock_) = false;
  // Written once under lock_ before loaded_ is set, and only read after that: not guarded.
  std::u16string app_name_;
  std::map<std::u16string, std::u16string> app_settings_;
  std::map<std::u16string, ServerNode> nodes_;
};

// The path every server-side caller loads.
inline constexpr char16_t kServerFilePath[] = u".\\quaycfg.app";

// "node=" + Encipher(name) + CRLF, then each of ftp, connect, schemafile, schemafileex,
// datafile, datafileex, status, descriptor that the node has, as key=Encipher(value) CRLF.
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
