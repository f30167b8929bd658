#include "client/sync_command.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "client/ferrylink_ctrl.h"
#include "client/row_state.h"
#include "client/site_transport.h"
#include "client/sync_hints.h"
#include "client/sync_progress.h"
#include "component/dispatch.h"
#include "component/object_host.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "shared/transfer_outcome.h"
#include "shared/wire/rows_field.h"
#include "shared/wire/transport_text.h"

namespace quay {
namespace {

// A step is one labelled line; a text of several lines (an error report, the import's
// outcome) goes on below it, each line indented under the first, so nothing is escaped.
void Step(std::FILE* out, const std::string& name, const std::string& what) {
  constexpr int kLabelWidth = 18;
  std::string text = what;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string shown;
  for (char c : text) {
    if (c == '\r') continue;
    shown += c;
    if (c == '\n') shown += std::string(kLabelWidth + 1, ' ');
  }
  std::fprintf(out, "%-*s %s\n", kLabelWidth, (name + ":").c_str(), shown.c_str());
  std::fflush(out);
}

// What to do about the step printed just before, when there is a known remedy.
void Hint(std::FILE* out, const std::string& hint) {
  if (!hint.empty()) Step(out, "hint", hint);
}

// After the import succeeded the node's copies have served their purpose; otherwise they are
// what an administrator looks at first.
void SettleLocalFiles(std::FILE* out, const std::vector<std::string>& files, bool imported,
                      bool keep) {
  if (files.empty()) return;
  std::string list;
  for (const std::string& f : files) list += (list.empty() ? "" : " ") + f;
  if (!imported || keep) {
    Step(out, "local files", (imported ? "kept: " : "kept for diagnosis: ") + list);
    return;
  }
  std::string failed;
  for (const std::string& f : files)
    if (std::remove(f.c_str()) != 0 && errno != ENOENT) failed += " " + f;
  Step(out, "local files", failed.empty() ? "removed" : "could not remove" + failed);
}

std::string Text(const nlohmann::json& output, const char* key) {
  const auto it = output.find(key);
  return it != output.end() && it->is_string() ? it->get<std::string>() : std::string();
}

[[nodiscard]] bool ReadPassword(const std::string& file, std::string* password,
                                std::string* error) {
  if (!file.empty()) {
    std::ifstream in(file);
    if (!in) {
      *error = "cannot read the password file " + file + ": " + std::strerror(errno);
      return false;
    }
    if (!std::getline(in, *password)) {
      *error = "the password file " + file + " is empty";
      return false;
    }
  } else if (isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "password: ");
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    std::getline(std::cin, *password);
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::fprintf(stderr, "\n");
  } else if (!std::getline(std::cin, *password)) {
    *error = "no password on standard input";
    return false;
  }
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return true;
}

// What a changes-only transfer did, before the upload's outcome: why every row goes, the
// file sent again, and per table the rows sent and left out.
void PrintChanges(std::FILE* out, const FerrylinkCtrl::ChangesReport& report) {
  if (!report.notice.empty()) Step(out, "rows", report.notice);
  if (!report.resent.empty()) {
    Step(out, "rows", "sending again " + report.resent +
                          ", sent before and not yet reported stored; new changes go next time");
  }
  for (const TableChanges& table : report.changes) {
    Step(out, "table " + ToUtf8(table.table),
         std::to_string(table.sent) + " rows sent, " + std::to_string(table.unchanged) +
             " unchanged, " + std::to_string(table.deleted) + " deleted");
  }
}

// The site stored the file: the node's state moves on and the file has served its purpose.
// False (said) when the state cannot be written; the next sync then sends the file again.
bool MoveStateOn(std::FILE* out, const std::string& statePath, bool keepFiles) {
  try {
    std::string notice;
    std::unique_ptr<RowState> state = RowState::Open(statePath, &notice);
    const std::optional<std::string> file = state->CommitPending();
    Step(out, "row state", "moved on: " + std::to_string(state->StoredRows()) +
                               " rows remembered as stored");
    if (file && !keepFiles) std::remove(file->c_str());
    return true;
  } catch (const std::exception& failure) {
    Step(out, "row state", std::string(failure.what()) +
                               "\nthe rows are stored; the next sync sends the same file again");
    return false;
  }
}

// What went wrong with a call by name: the object layer's own words where it has them.
std::string CallFailureText(HRESULT hr, const std::string& error) {
  return error.empty() ? HresultText(hr) : error;
}

}  // namespace

int RunSync(const SyncOptions& options, std::FILE* out) {
  SiteClient site(options.site);
  std::string error;
  nlohmann::json output;
  auto call = [&](const char* method, const nlohmann::json& input) {
    if (site.Call(method, input, &output, &error)) return true;
    Step(out, method, error);
    Hint(out, SiteCallHint(options.site, error));
    Step(out, "outcome", "failed");
    return false;
  };

  const nlohmann::json where = {{"strLocation", options.location},
                                {"strUser", options.site.user}};
  if (!call("InitialSchema", where)) return 1;
  const int32_t cookie = output.value("p_nCookie", -1);
  Step(out, "InitialSchema", "cookie " + std::to_string(cookie));
  if (!call("GetError", {{"nCookie", cookie}})) return 1;
  const std::string opened = Text(output, "pVal");
  if (!opened.empty()) {
    Step(out, "GetError", opened);
    // Best effort: the transfer has failed either way, and a cookie left behind expires.
    nlohmann::json ignored;
    static_cast<void>(site.Call("ClearCookie", {{"nCookieId", cookie}}, &ignored, &error));
    Step(out, "outcome", "failed");
    return 1;
  }
  Step(out, "GetError", "ready");

  // The four texts are enciphered; they carry the FTP password, so they are not printed.
  std::u16string texts[4];
  const char* getters[4] = {"GetFtp", "GetConnect", "GetSchema", "GetDestination"};
  for (int i = 0; i < 4; ++i) {
    if (!call(getters[i], {{"nCookie", cookie}})) return 1;
    texts[i] = FromUtf8(Text(output, "pVal"));
    Step(out, getters[i], "received " + std::to_string(texts[i].size()) + " characters");
  }

  // A node given the site transport moves its files over this same login; the control then
  // runs in this process, since only it holds the login. Otherwise the control is created by
  // ProgID, as the node's page did.
  std::u16string ftp_text(UpToZero(Decipher(texts[0])));
  const RowsField rows_field = TakeRowsField(ftp_text);
  const bool changes = rows_field.changes;
  const bool over_site = ftp_text == kSiteTransportText;
  const std::string state_path = RowStatePath(options.location);
  if (changes) Step(out, "rows", "changes only, remembered in " + state_path);
  if (!rows_field.resync.empty()) {
    Step(out, "rows", "re-sync asked by the site: every row of " +
                          (rows_field.resync == u"*" ? std::string("every table")
                                                      : ToUtf8(rows_field.resync)) +
                          " is sent and its state rebuilt");
  }
  std::string report;
  SyncProgress progress(out, isatty(fileno(out)) != 0,
                        [out](const std::string& name, const std::string& what) {
                          Step(out, name, what);
                        });
  if (over_site) {
    SiteTransport::Options transport_options = options.transport;
    transport_options.cookie = cookie;
    SiteTransport transport(site, transport_options);
    FerrylinkCtrl control;
    if (changes) control.SendChangesOnly(state_path, options.force, rows_field.resync);
    progress.Start();
    static_cast<void>(control.TransferOver(transport, texts[1], texts[2], texts[3]));
    progress.Stop();
    report = ToUtf8(control.GetErrorReport());
    Step(out, "transport", "the site's HTTPS, " + std::to_string(transport.wire_bytes()) +
                               " bytes of chunks on the wire");
    if (changes) PrintChanges(out, control.changes_report());
  } else if (changes) {
    // Only this process hears the site's report, on which the state moves: the control runs
    // here, with the FTP text as it was before the field was added.
    FerrylinkCtrl control;
    control.SendChangesOnly(state_path, options.force, rows_field.resync);
    progress.Start();
    static_cast<void>(control.ToTransferData(Encipher(ftp_text), texts[1], texts[2], texts[3]));
    progress.Stop();
    report = ToUtf8(control.GetErrorReport());
    PrintChanges(out, control.changes_report());
  } else {
    Ref<IDispatch> control;
    std::string create_error;
    if (!Succeeded(CreateObject(u"Ferrylink.FerrylinkCtrl", &control, &create_error)) ||
        !control) {
      Step(out, "ToTransferData", "cannot create Ferrylink.FerrylinkCtrl: " + create_error);
      Hint(out, RegisterHint("libferrylink.so"));
      // Best effort, for the site's log: the transfer has failed either way.
      nlohmann::json ignored;
      static_cast<void>(
          site.Call("ReportError",
                    {{"nCookieId", cookie},
                     {"strLocation", options.location},
                     {"strUser", options.site.user},
                     {"strError", "error:the node cannot create its transfer control\n"}},
                    &ignored, &error));
      Step(out, "outcome", "failed");
      return 1;
    }
    CallResult result;
    std::string call_error;
    progress.Start();
    const HRESULT ran = CallByName(control.Get(), u"ToTransferData",
                                   {Variant::Text(texts[0]), Variant::Text(texts[1]),
                                    Variant::Text(texts[2]), Variant::Text(texts[3])},
                                   &result, &call_error);
    progress.Stop();
    // A control that could not run, or whose report cannot be read, has uploaded nothing the
    // node can vouch for: whatever data file lies at the site (an earlier one, say) must not
    // be imported as this transfer's.
    if (Failed(ran)) {
      report = "error:the node cannot run its transfer control: " +
               CallFailureText(ran, call_error) + "\n";
    } else {
      call_error.clear();
      const HRESULT read =
          CallByName(control.Get(), u"GetErrorReport", {}, &result, &call_error);
      if (Failed(read)) {
        report = "error:the node cannot read its transfer control's error report: " +
                 CallFailureText(read, call_error) + "\n";
      } else if (result.retval && result.retval->text) {
        report = ToUtf8(*result.retval->text);
      }
    }
  }
  Step(out, "ToTransferData", report.empty() ? "uploaded" : report);
  if (!report.empty()) {
    const ExtractionPlace place{progress.extracting(), ToUtf8(Decipher(texts[2])),
                                progress.schema_copy()};
    Hint(out, TransferReportHint(report, place));
  }

  if (!report.empty()) {
    if (!call("ReportError", {{"nCookieId", cookie},
                              {"strLocation", options.location},
                              {"strUser", options.site.user},
                              {"strError", report}})) {
      return 1;
    }
    const std::string logged = Text(output, "p_strError");
    Step(out, "ReportError", logged.empty() ? "logged" : logged);
    SettleLocalFiles(out, progress.files(), false, options.keepFiles);
    Step(out, "outcome", "failed");
    return 1;
  }
  Step(out, "import", "waiting for the central site to store the rows");
  if (!call("ParseDataToStore",
            {{"nCookie", cookie}, {"strLocation", options.location},
             {"strUser", options.site.user}})) {
    return 1;
  }
  const std::string imported = Text(output, "p_strError");
  Step(out, "ParseDataToStore", imported.empty() ? "stored" : imported);
  const TransferOutcome outcome = ClassifyOutcome(FromUtf8(imported));
  // The state moves on before the node's copies go: a pending file is the node's only way to
  // send the same rows again.
  if (changes && outcome != TransferOutcome::Failed &&
      !MoveStateOn(out, state_path, options.keepFiles)) {
    SettleLocalFiles(out, progress.files(), false, true);
    Step(out, "outcome", "failed");
    return 1;
  }
  // Committed rows, a warning or not, no longer need the node's copies.
  SettleLocalFiles(out, progress.files(), outcome != TransferOutcome::Failed, options.keepFiles);
  switch (outcome) {
    case TransferOutcome::Stored:
      Step(out, "outcome", "transfer complete");
      return 0;
    case TransferOutcome::StoredWithWarning:
      // The rows are committed: a retry would store them again, so this is no failure.
      Step(out, "outcome", "transfer complete, with a warning");
      return 0;
    case TransferOutcome::Failed:
      break;
  }
  Step(out, "outcome", "failed");
  return 1;
}

int SyncMain(int argc, char** argv) {
  SyncOptions options;
  std::string password_file;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--site") options.site.site = value();
    else if (arg == "--location") options.location = value();
    else if (arg == "--user") options.site.user = value();
    else if (arg == "--password-file") password_file = value();
    else if (arg == "--ca-cert") options.site.ca_cert = value();
    else if (arg == "--insecure-http") options.site.allow_insecure_http = true;
    else if (arg == "--keep-files") options.keepFiles = true;
    else if (arg == "--force") options.force = true;
    else if (arg == "--retry-for" || arg == "--chunk-bytes") {
      const std::string text = value();
      char* end = nullptr;
      const long long number = std::strtoll(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || number <= 0) {
        std::fprintf(stderr, "ferrylink sync: %s takes a positive number\n", arg.c_str());
        return 2;
      }
      if (arg == "--retry-for") options.transport.retry_for = std::chrono::seconds(number);
      else options.transport.chunk_bytes = static_cast<size_t>(number);
    }
    else if (arg == "--help" || arg == "-h") {
      std::printf("usage: ferrylink sync --site URL --location L --user U [--password-file F]"
                  " [--ca-cert F] [--insecure-http] [--keep-files] [--force] [--retry-for SECONDS]"
                  " [--chunk-bytes N]\n");
      return 0;
    } else {
      std::fprintf(stderr, "ferrylink sync: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (options.site.site.empty() || options.location.empty() || options.site.user.empty()) {
    std::fprintf(stderr,
                 "usage: ferrylink sync --site URL --location L --user U [--password-file F]"
                 " [--ca-cert F] [--insecure-http] [--keep-files] [--force] [--retry-for SECONDS]"
                 " [--chunk-bytes N]\n");
    return 2;
  }
  std::string error;
  if (!ReadPassword(password_file, &options.site.password, &error)) {
    std::fprintf(stderr, "ferrylink sync: %s\n", error.c_str());
    return 2;
  }
  return RunSync(options, stdout);
}

}  // namespace quay
