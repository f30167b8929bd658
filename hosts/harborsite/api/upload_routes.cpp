/*
 * Answers the HTTP requests by which a node fetches its schema file and sends its data file in
 * checked chunks, and lets an import start only once that file is in place. Each handler logs the
 * caller in first. The two routes that start from a cookie then resolve it through FindTransfer to
 * a location and its file paths, while the later ones name the upload by id and leave the
 * ownership check to the store. The handlers keep no state of their own: progress lives in the
 * upload store, and Answer turns its results into JSON. BeforeImport runs last, after a commit.
 */
#include "hosts/harborsite/api/upload_routes.h"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "shared/text.h"
#include "shared/utf16_file.h"

namespace quay {
namespace {

// The server file is read again at most this often: a node given the site transport, or
// moved, reaches the next transfer without a restart.
constexpr std::chrono::seconds kServerFileRecheck{1};

// `extra` goes into a 200 answer besides the upload's figures.
void Answer(httplib::Response& res, const UploadAnswer& answer,
            const nlohmann::json& extra = nlohmann::json::object()) {
  // Refusals built without an id get the plain error body. A 409 that carries one comes from an
  // upload that was found, so its figures replace that body and the node can resume from the
  // offset given.
  if (answer.status != 200) {
    Refuse(res, answer.status, answer.reason);
    // A refused chunk tells where the upload stands, so the node need not ask.
    if (answer.status == 409 && !answer.id.empty()) {
      res.set_content(nlohmann::json{{"error", answer.reason},
                                     {"offset", answer.offset},
                                     {"length", answer.length},
                                     {"committed", answer.committed}}
                          .dump(),
                      "application/json");
    }
    return;
  }
  nlohmann::json body = {{"id", answer.id},
                         {"offset", answer.offset},
                         {"length", answer.length},
                         {"committed", answer.committed}};
  // Keys of extra overwrite equal keys of the body, so extra must not reuse id, offset, length or
  // committed.
  body.update(extra);
  res.status = 200;
  res.set_content(body.dump(), "application/json");
}

// Cookies are 32-bit signed elsewhere, so 2147483647 passes and 2147483648 is refused before the
// cast could change it. The output is left untouched on failure.
bool ParseCookie(const std::string& text, int32_t* cookie) {
  uint64_t value = 0;
  if (!ParseDecimalText(text, &value) || value > INT32_MAX) return false;
  *cookie = static_cast<int32_t>(value);
  return true;
}

}  // namespace

UploadRoutes::UploadRoutes(AccessPolicy& policy, UploadLimits limits)
    : policy_(policy), store_(limits), server_file_(server_file_lock_, kServerFileRecheck) {}

// Checks run from cheap to costly: the cookie's form, the account's right to the transfer, the
// location's entry in the server file, then its transport. The node is filled only after the first
// three pass, and callers must use it only on true.
bool UploadRoutes::FindTransfer(const std::string& account, const std::string& cookie_text,
                                SiteNode* node, httplib::Response& res) {
  int32_t cookie = 0;
  if (!ParseCookie(cookie_text, &cookie)) {
    Refuse(res, 400, "the transfer's cookie is missing or not a number");
    return false;
  }
  std::string reason;
  // Used when the policy refuses without setting a status of its own.
  int status = 403;
  const std::optional<std::string> location =
      policy_.TransferLocation(account, cookie, &reason, &status);
  if (!location) {
    Refuse(res, status, reason);
    return false;
  }
  std::u16string error;
  NodeSettings settings;
  // FindNode gives 0 on success; any other result leaves its reason in error, which goes to the
  // node as a 409.
  if (server_file_.FindNode(FromUtf8(*location), u"", error, settings) != 0) {
    Refuse(res, 409, "location " + *location + ": " + ToUtf8(error));
    return false;
  }
  node->cookie = cookie;
  node->location = *location;
  node->transport = settings.transport;
  node->schema_path = NativePath(settings.schemafileex);
  node->data_path = NativePath(settings.datafileex);
  if (node->transport != NodeTransport::kSite) {
    Refuse(res, 409, "location " + *location +
                         "'s files travel over FTP: the server file does not give it "
                         "transport=site");
    return false;
  }
  return true;
}

// The handlers capture this and a copy of login, so this object must outlive the server's use of
// them. An empty account means the login has already answered, and the handler just returns.
void UploadRoutes::Register(httplib::Server& server, const Login& login) {
  server.Get("/transfer/schema", [this, login](const httplib::Request& req,
                                               httplib::Response& res) {
    const std::string account = login(req, res);
    if (account.empty()) return;
    SiteNode node;
    if (!FindTransfer(account, req.get_param_value("cookie"), &node, res)) return;
    // Opened as binary and sent as octets, so the node gets the schema file's bytes without
    // newline or encoding changes.
    std::ifstream in(node.schema_path, std::ios::binary);
    std::ostringstream bytes;
    if (!in || !(bytes << in.rdbuf())) {
      Refuse(res, 500, "the site cannot read location " + node.location + "'s schema file: " +
                           std::strerror(errno));
      return;
    }
    res.status = 200;
    res.set_content(bytes.str(), "application/octet-stream");
  });

  server.Post("/transfer/upload", [this, login](const httplib::Request& req,
                                                httplib::Response& res) {
    const std::string account = login(req, res);
    if (account.empty()) return;
    SiteNode node;
    if (!FindTransfer(account, req.get_param_value("cookie"), &node, res)) return;
    // Parsing without exceptions turns a malformed body into a discarded value, which then fails
    // the is_object test and is answered 400.
    const nlohmann::json input = nlohmann::json::parse(req.body, nullptr, false);
    Sha256::Digest digest{};
    // The order matters: each key is tested for presence and type before it is read. A length of
    // -1 or 5.0 is not an unsigned number and is refused.
    if (!input.is_object() || !input.contains("length") || !input["length"].is_number_unsigned() ||
        !input.contains("sha256") || !input["sha256"].is_string() ||
        !Sha256::FromHex(input["sha256"].get<std::string>(), &digest)) {
      Refuse(res, 400, "an upload announces {\"length\": bytes, \"sha256\": 64 hexadecimal digits}");
      return;
    }
    const UploadAnswer answer = store_.Begin(account, node.cookie, node.data_path,
                                       input["length"].get<uint64_t>(), digest);
    // The node learns here how large a chunk may be, so it need not know the site's limit
    // beforehand.
    Answer(res, answer, {{"chunk_bytes", store_.limits().chunk_bytes}});
  });

  // The pattern takes exactly 32 lowercase hexadecimal digits, the form in which the store makes
  // its ids.
  server.Get(R"(/transfer/upload/([0-9a-f]{32}))", [this, login](const httplib::Request& req,
                                                                  httplib::Response& res) {
    const std::string account = login(req, res);
    if (account.empty()) return;
    Answer(res, store_.State(account, req.matches[1]));
  });

  server.Put(R"(/transfer/upload/([0-9a-f]{32}))", [this, login](const httplib::Request& req,
                                                                  httplib::Response& res) {
    const std::string account = login(req, res);
    if (account.empty()) return;
    ChunkHeader chunk;
    std::string error;
    const bool parsed = ParseChunkHeader(
        [&req](const char* name) { return req.get_header_value(name); },
        store_.limits().chunk_bytes, &chunk, &error);
    if (!parsed) {
      // The status rests on the length the parse left in chunk: above the site's limit it is 413,
      // for other header errors 400.
      Refuse(res, chunk.length > store_.limits().chunk_bytes ? 413 : 400, error);
      return;
    }
    Answer(res, store_.Write(account, req.matches[1], chunk, req.body));
  });

  server.Post(R"(/transfer/upload/([0-9a-f]{32})/commit)",
              [this, login](const httplib::Request& req, httplib::Response& res) {
                const std::string account = login(req, res);
                if (account.empty()) return;
                Answer(res, store_.Commit(account, req.matches[1]));
              });
}

bool UploadRoutes::BeforeImport(const std::string& account, const nlohmann::json& input,
                                std::unique_ptr<ImportHold>* hold, httplib::Response& res,
                                Travel* travel) {
  // Anything that keeps this from being a site transfer is left to the import's own checks,
  // which answer for FTP nodes exactly as before.
  const auto cookie = input.find("nCookie");
  // The policy is asked with a number only; a missing or non-integer cookie goes on without a
  // hold.
  if (cookie == input.end() || !cookie->is_number_integer()) return true;
  std::string reason;
  int status = 0;
  const std::optional<std::string> location =
      policy_.TransferLocation(account, cookie->get<int32_t>(), &reason, &status);
  if (!location) return true;
  std::u16string error;
  NodeSettings settings;
  if (server_file_.FindNode(FromUtf8(*location), u"", error, settings) != 0) return true;
  if (settings.transport != NodeTransport::kSite) {
    // No hold is set for FTP: the import reads the file that is already at the node's path.
    travel->transport = "ftp";
    return true;
  }
  travel->transport = "site";
  // Read before the upload is taken, because with shared state the count is summed from upload
  // rows, which the take deletes.
  travel->wire_bytes = store_.WireBytes(cookie->get<int32_t>());
  // On success hold owns the data file's lock, so the caller must keep it until the import has
  // finished reading.
  const UploadAnswer taken = store_.TakeForImport(account, cookie->get<int32_t>(), hold);
  if (taken.status != 200) {
    Refuse(res, taken.status, taken.reason);
    return false;
  }
  return true;
}

}  // namespace quay
