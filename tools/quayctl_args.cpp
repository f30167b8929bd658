/*
 * Takes options out of a command's argument list, prints texts and errors as UTF-8, and masks
 * passwords in connection strings. A command has to take the options it knows before it asks for
 * unknown ones, because that check reports whatever still starts with two dashes. Errors of the
 * server component pass through the file error printer when a configuration file failed to load,
 * and through the plain one otherwise.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shared/text.h"
#include "shared/utf16_file.h"
#include "tools/quayctl_commands.h"

namespace quay::quayctl {

bool TakeFlag(Args& args, const std::string& name) {
  // Removes the first match only, so a repeated flag stays behind and counts as unknown.
  const auto it = std::find(args.begin(), args.end(), "--" + name);
  if (it == args.end()) return false;
  args.erase(it);
  return true;
}

std::optional<std::string> TakeOption(Args& args, const std::string& name, bool* missing) {
  const std::string flag = "--" + name;
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == flag) {
      if (it + 1 == args.end()) {
        args.erase(it);
        // Set only here and never cleared, so the caller must start it at false.
        if (missing != nullptr) *missing = true;
        return std::nullopt;
      }
      // Copied before the erase, which invalidates the iterator.
      std::string value = *(it + 1);
      args.erase(it, it + 2);
      return value;
    }
    // "--side=both" gives "both"; "--side=" gives an empty value, which does not count as missing.
    if (it->rfind(flag + "=", 0) == 0) {
      std::string value = it->substr(flag.size() + 1);
      args.erase(it);
      return value;
    }
  }
  return std::nullopt;
}

bool HasUnknownOption(const Args& args) {
  // A bare "--" or "-" passes as an ordinary argument.
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a.size() > 2 && a.rfind("--", 0) == 0; });
}

void PrintLine(std::ostream& out, const std::u16string& text) { out << ToUtf8(text) << '\n'; }

void PrintError(std::ostream& err, const std::u16string& text) {
  err << ToUtf8(text);
  if (text.empty() || text.back() != u'\n') err << '\n';
}

void PrintFileError(std::ostream& err, const std::string& path, const std::u16string& text) {
  // Opened only to learn the system's reason; nothing is read.
  const int fd = ::open(NativePath(FromUtf8(path)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err << path << ": " << std::strerror(errno) << '\n';
  } else {
    ::close(fd);
    err << path << ":\n";
  }
  PrintError(err, text);
}

void PrintServerError(std::ostream& err, const std::u16string& text) {
  if (text.rfind(u"error: when initialize server\n", 0) == 0) {
    PrintFileError(err, "./quaycfg.app", text);
  } else {
    PrintError(err, text);
  }
}

namespace {

constexpr char16_t kMask[] = u"********";

}  // namespace

std::u16string MaskFtpPassword(const std::u16string& ftp) {
  const size_t first = ftp.find(u':');
  if (first == std::u16string::npos) return ftp;
  const size_t second = ftp.find(u':', first + 1);
  // Without a second colon all the rest is the password. "anna:pw:host" has its colons at 4 and 7
  // and becomes "anna:********:host"; the fixed mask also hides the length.
  const size_t end = second == std::u16string::npos ? ftp.size() : second;
  if (end == first + 1) return ftp;  // no password to hide
  return ftp.substr(0, first + 1) + kMask + ftp.substr(end);
}

std::u16string MaskConnectPassword(const std::u16string& connect) {
  std::u16string out;
  size_t start = 0;
  for (;;) {
    size_t end = connect.find(u';', start);
    // This may find the sign of a later piece, so it counts only when it lies before the
    // semicolon.
    const size_t equals = connect.find(u'=', start);
    // An ODBC value in braces may hold ";" ("}}" is a brace inside it): the piece ends after
    // its closing brace.
    if (equals != std::u16string::npos && (end == std::u16string::npos || equals < end)) {
      size_t value = equals + 1;
      while (value < connect.size() && connect[value] == u' ') ++value;
      if (value < connect.size() && connect[value] == u'{') {
        size_t close = value + 1;
        while (close < connect.size() && (connect[close] != u'}' || (close + 1 < connect.size() &&
                                                                     connect[close + 1] == u'}'))) {
          close += connect[close] == u'}' ? 2 : 1;
        }
        // In "Pwd={a;b};Server=x" the first semicolon is at 6, but the brace closes at 8, so the
        // piece ends at 9 and the whole value is masked. An unclosed brace makes the rest one
        // piece.
        end = connect.find(u';', close);
      }
    }
    std::u16string pair =
        connect.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    const size_t at = pair.find(u'=');
    if (at != std::u16string::npos) {
      std::u16string key = pair.substr(0, at);
      key.erase(0, key.find_first_not_of(u' '));
      // For a blank key npos + 1 wraps to 0, and erasing from 0 is valid on the empty string.
      key.erase(key.find_last_not_of(u' ') + 1);
      if ((EqualsIgnoreCase(key, u"Password") || EqualsIgnoreCase(key, u"Pwd")) &&
          at + 1 < pair.size()) {
        pair = pair.substr(0, at + 1) + kMask;
      }
    }
    out += pair;
    if (end == std::u16string::npos) return out;
    out += u';';
    start = end + 1;
  }
}

}  // namespace quay::quayctl
