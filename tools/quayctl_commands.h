// The subcommands of quayctl, the administrator's command line, and the small helpers they
// share.
//
// Each subcommand is a function that receives the arguments after its name, writes its
// results to `out` and its error texts to `err`, and returns the process's exit code:
// kExitOk, kExitFailed (the operation failed; its error text was printed) or kExitUsage
// (the arguments were wrong; quayctl prints the command's usage line). A group of related
// subcommands lives in its own file (quayctl_text.cpp, quayctl_server.cpp, ...); adding one
// means declaring its function here and adding a row to the table in quayctl.cpp.
// Functions are called from main's thread only.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quay::quayctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;
using CommandFn = int (*)(Args args, std::ostream& out, std::ostream& err);

struct Command {
  const char* name;
  CommandFn run;
  const char* usage;  // the arguments after "quayctl"
};

// --- helpers (quayctl_args.cpp) ---

// Removes the flag `--name` from args; true when it was there.
bool TakeFlag(Args& args, const std::string& name);
// Removes `--name VALUE` or `--name=VALUE` from args and returns VALUE. A `--name` without a
// value sets `missing` (when given) and returns nothing.
std::optional<std::string> TakeOption(Args& args, const std::string& name, bool* missing = nullptr);
// True when an argument still starts with "--" (an option this command does not know).
bool HasUnknownOption(const Args& args);

// Writes a core text as UTF-8 and a line feed.
void PrintLine(std::ostream& out, const std::u16string& text);
// Writes an error text exactly as the operation gave it, with a final line feed when it has
// none of its own.
void PrintError(std::ostream& err, const std::u16string& text);

// Prints an error that concerns the file `path`: first a line naming the file (with the
// system's reason when it cannot be opened for reading), then the reader's own text unchanged.
void PrintFileError(std::ostream& err, const std::string& path, const std::u16string& text);
// Prints an outcome of the server component; one that failed to load ./quaycfg.app names it
// as PrintFileError does.
void PrintServerError(std::ostream& err, const std::u16string& text);

// Hides the password (second field) of an FTP string «user:password:server:port:proxy».
std::u16string MaskFtpPassword(const std::u16string& ftp);
// Hides the values of "Password" and "Pwd" (any letter case) in a connection string.
std::u16string MaskConnectPassword(const std::u16string& connect);

// --- text and formats (quayctl_text.cpp) ---
[[nodiscard]] int RunEncipher(Args args, std::ostream& out, std::ostream& err);
[[nodiscard]] int RunDecipher(Args args, std::ostream& out, std::ostream& err);
[[nodiscard]] int RunSchema(Args args, std::ostream& out, std::ostream& err);

// --- schema files without the editor (quayctl_schema_file.cpp) ---
[[nodiscard]] int RunSchemaWrite(Args args, std::ostream& out, std::ostream& err);
[[nodiscard]] int RunSchemaCheck(Args args, std::ostream& out, std::ostream& err);

// --- server file (quayctl_server.cpp) ---
[[nodiscard]] int RunShow(Args args, std::ostream& out, std::ostream& err);
[[nodiscard]] int RunNode(Args args, std::ostream& out, std::ostream& err);
[[nodiscard]] int RunResync(Args args, std::ostream& out, std::ostream& err);

// --- import (quayctl_import.cpp) ---
[[nodiscard]] int RunImport(Args args, std::ostream& out, std::ostream& err);

// --- data files (quayctl_dump.cpp) ---
[[nodiscard]] int RunDump(Args args, std::ostream& out, std::ostream& err);

// --- components (quayctl_component.cpp) ---
[[nodiscard]] int RunRegister(Args args, std::ostream& out, std::ostream& err);
[[nodiscard]] int RunUnregister(Args args, std::ostream& out, std::ostream& err);
[[nodiscard]] int RunCall(Args args, std::ostream& out, std::ostream& err);

// --- central tables (quayctl_tables.cpp) ---
[[nodiscard]] int RunTables(Args args, std::ostream& out, std::ostream& err);

// --- site set-up (quayctl_site.cpp) ---
[[nodiscard]] int RunWrite(Args args, std::ostream& out, std::ostream& err);
[[nodiscard]] int RunAccount(Args args, std::ostream& out, std::ostream& err);

// --- cipher key (quayctl_key.cpp) ---
[[nodiscard]] int RunKey(Args args, std::ostream& out, std::ostream& err);

// --- database discovery (quayctl_discover.cpp) ---
[[nodiscard]] int RunDiscover(Args args, std::ostream& out, std::ostream& err);

// --- transfer history (quayctl_history.cpp) ---
[[nodiscard]] int RunHistory(Args args, std::ostream& out, std::ostream& err);

}  // namespace quay::quayctl
