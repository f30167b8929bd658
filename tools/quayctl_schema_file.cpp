/*
 * Turns the text form of a schema into a schema file, and reports what is wrong with an existing
 * one. Both commands first gather a list of problems, then print it and choose the exit code from
 * whether it is empty. Writing starts only after that test, so refused input leaves the file at
 * the path as it was. SchemaWriteFrom takes its input as a stream, and RunSchemaWrite passes it
 * std::cin.
 */
#include "tools/quayctl_schema_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "shared/atomic_file.h"
#include "shared/schema_file.h"
#include "shared/text.h"
#include "shared/utf16_file.h"
#include "tools/quayctl_commands.h"
#include "tools/schema_lines.h"

namespace quay::quayctl {

int SchemaWriteFrom(std::istream& in, const std::string& path, std::ostream& err) {
  SchemaPair pair;
  const std::vector<SchemaProblem> problems = ReadSchemaLines(in, pair);
  for (const SchemaProblem& p : problems) {
    err << "quayctl schema write: line " << p.line << ": " << p.message << '\n';
  }
  if (!problems.empty()) {
    err << "quayctl schema write: " << path << " not written\n";
    return kExitFailed;
  }
  // A new file or the whole new one, never half of it; the FTP server must be able to read it.
  AtomicFile file;
  const std::string bytes = "\xFF\xFE" + EncodeUtf16Le(SchemaText(pair));
  // The steps run left to right and stop at the first failure, so a short write is not committed.
  if (file.Create(NativePath(FromUtf8(path)), 0644) != 0 ||
      std::fwrite(bytes.data(), 1, bytes.size(), file.file()) != bytes.size() ||
      file.Commit() != 0) {
    err << path << ": " << std::strerror(errno) << '\n';
    return kExitFailed;
  }
  return kExitOk;
}

int RunSchemaWrite(Args args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1 || HasUnknownOption(args)) return kExitUsage;
  return SchemaWriteFrom(std::cin, args[0], err);
}

int RunSchemaCheck(Args args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1 || HasUnknownOption(args)) return kExitUsage;
  const std::string& path = args[0];
  std::ifstream in(NativePath(FromUtf8(path)), std::ios::binary);
  if (!in) {
    err << path << ": " << std::strerror(errno) << '\n';
    return kExitFailed;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::vector<SchemaProblem> problems = CheckSchemaBytes(bytes);
  for (const SchemaProblem& p : problems) {
    err << path << ':';
    if (p.line > 0) err << p.line << ':';
    err << ' ' << p.message << '\n';
  }
  if (!problems.empty()) return kExitFailed;
  out << path << ": no problems found\n";
  return kExitOk;
}

}  // namespace quay::quayctl
