// Input: the bytes of an Authorization header as a client sends it. The credentials parser
// must never crash; a name it finds must round-trip through the log line's escaping onto one
// line; and the whole login path must refuse whatever it is given (the store is empty).
#include <cstdlib>
#include <string>

#include "hosts/harborsite/auth/account_store.h"
#include "hosts/harborsite/auth/site_login.h"
#include "shared/string_helpers.h"
#include "shared/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string header(reinterpret_cast<const char*>(data), size);
  std::string name, password;
  if (quay::ParseBasicCredentials(header, name, password)) {
    const std::string logged = quay::ToUtf8(quay::EscapeControls(quay::FromUtf8(name)));
    for (const unsigned char c : logged) {
      if (c == '\r' || c == '\n') std::abort();
    }
  }
  static const quay::SiteAccounts empty{quay::AccountStore()};
  static quay::SiteLogin login(empty, {}, [](const std::string& line) {
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();
  });
  if (login.Check(header, "127.0.0.1").outcome == quay::SiteLogin::Outcome::Ok) std::abort();
  return 0;
}
