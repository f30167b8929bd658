// UploadRoutes: the site transport's routes (shared/wire/upload_protocol.h) for nodes given
// `transport=site`: the node's schema file, and the resumable, checked upload of its data file
// into an UploadStore. Every route needs the login (the site server checks it and the body's
// size before any body is read) and a transfer cookie that the same account opened for a
// location it may transfer (AccessPolicy); the node's file paths come from the server file.
//
// BeforeImport runs ahead of ParseDataToStore: for a node given the site transport it moves
// the transfer's committed upload over the node's data file and holds that file's lock until
// the caller drops it after the import; the import of a transfer without a complete upload is
// refused. Thread-safe; borrows the policy, which must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "hosts/harborsite/api/upload_store.h"
#include "hosts/harborsite/auth/access_policy.h"
#include "hosts/harborsite/http/route_login.h"
#include "server/server_file.h"
#include "shared/mutex.h"

namespace quay {

class UploadRoutes {
 public:
  using Login = RouteLogin;

  UploadRoutes(AccessPolicy& policy, UploadLimits limits);

  void Register(httplib::Server& server, const Login& login);

  // How an import's data file travelled, for the history: "ftp", "site" or "" (not known),
  // and over the site its chunks' bytes on the wire.
  struct Travel {
    std::string transport;
    std::optional<int64_t> wire_bytes;
  };

  // For ParseDataToStore with `input` by `account`: true to go on (with *hold keeping the
  // data file's lock where an upload was moved into place), false with the refusal in `res`.
  // *travel says how the file came.
  bool BeforeImport(const std::string& account, const nlohmann::json& input,
                    std::unique_ptr<ImportHold>* hold, httplib::Response& res, Travel* travel);

  UploadStore& store() { return store_; }

 private:
  struct SiteNode {
    int32_t cookie = -1;
    std::string location;
    std::string schema_path;  // native paths on this host
    std::string data_path;
    NodeTransport transport = NodeTransport::kFtp;
  };
  // The node of the transfer `cookie_text` names, for `account`; false with `res` filled.
  bool FindTransfer(const std::string& account, const std::string& cookie_text, SiteNode* node,
                    httplib::Response& res);

  AccessPolicy& policy_;
  UploadStore store_;
  Mutex server_file_lock_;
  ServerFile server_file_;
};

}  // namespace quay
