// SiteTransport: a node's files over the central site's own HTTPS, for a node given
// `transport=site`: the schema file from GET /transfer/schema, the data file by the resumable,
// checked upload of shared/wire/upload_protocol.h, then the site moves it into place for the
// import.
//
// The upload announces the file's length and SHA-256, sends zstd-compressed chunks at offsets,
// and commits. A cut connection, a site that answers 5xx or a chunk the site did not take is
// retried with randomised exponential back-off for `retry_for`, resuming at the offset the site
// reports; an upload the site no longer knows (expired, or the site restarted) starts again.
// A refusal that a retry cannot mend (a 4xx other than 408, 409 and 429) ends the upload at
// once. Error texts say which side failed: the node's file, the network, or the site.
//
// Borrows the SiteClient (the node's login), which must outlive it; one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "client/file_transport.h"
#include "client/site_client.h"

namespace quay {

class SiteTransport : public FileTransport {
 public:
  struct Options {
    int32_t cookie = -1;                    // the transfer the files belong to
    size_t chunk_bytes = 1 << 20;           // plain bytes a chunk; the site may ask for fewer
    std::chrono::milliseconds retry_for{std::chrono::minutes(5)};
    std::chrono::milliseconds first_delay{250};  // the back-off's first wait, before jitter
    std::chrono::milliseconds max_delay{std::chrono::seconds(10)};
  };

  SiteTransport(SiteClient& site, Options options);

  int Download(const std::u16string& remotePath, const std::u16string& localPath,
               std::u16string& error) override;
  int Upload(const std::u16string& localPath, const std::u16string& remotePath,
             std::u16string& error) override;

  // What the last upload put on the wire as chunk bodies (compressed), re-sent parts included.
  int64_t wire_bytes() const { return wire_bytes_; }

 private:
  enum class Step { kDone, kRetry, kFailed };
  struct UploadState;

  Step Announce(UploadState& upload, std::string* error);
  Step AskOffset(UploadState& upload, std::string* error);
  Step SendChunk(UploadState& upload, std::string* error);
  Step Commit(UploadState& upload, std::string* error);
  // What an answer other than 200 means for the upload.
  Step Refused(const char* what, const SiteClient::Answer& answer, UploadState& upload,
               std::string* error);

  SiteClient& site_;
  Options options_;
  int64_t wire_bytes_ = 0;
};

}  // namespace quay
