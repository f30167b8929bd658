// FileTransport: how a node's transfer moves its two files, the schema file from the central
// site and the data file to it. FtpConnection moves them over FTP, SiteTransport over the
// site's own HTTPS; FerrylinkCtrl's steps are the same for both.
//
// Both calls follow the FTP messages' convention: 0, or -1 with the error text replaced by the
// operation's message and "error:" lines with the reason. A download creates a new local file
// (failing when it exists) and leaves none behind when it fails.
#pragma once

#include <string>

namespace quay {

class FileTransport {
 public:
  virtual ~FileTransport() = default;

  [[nodiscard]] virtual int Download(const std::u16string& remotePath,
                                     const std::u16string& localPath, std::u16string& error) = 0;
  [[nodiscard]] virtual int Upload(const std::u16string& localPath,
                                   const std::u16string& remotePath, std::u16string& error) = 0;
};

}  // namespace quay
