// ConnectionString: the five fields of a connection string
// "Provider=..;Data Source=..;[Initial Catalog=..;]User Id=..;Password=..;".
//
// Parse reads a string back with the editor's rules (pieces at ";", each split at "=", both
// trimmed; a piece that does not split into exactly two parts ends the reading; names compared
// exactly; unknown names skipped). Build writes the editor's form. Plain data; thread-safe.
#pragma once

#include <string>

namespace quay {

struct ConnectionString {
  std::u16string provider;
  std::u16string dataSource;
  std::u16string initialCatalog;
  std::u16string userId;
  std::u16string password;
  // The whole string as given, for a provider that hands its other fields on to a driver
  // (ODBC); Build does not write it.
  std::u16string text;

  static ConnectionString Parse(const std::u16string& text);
  std::u16string Build() const;
};

}  // namespace quay
