// ConnectionString: the five fields of a connection string
// "Provider=..;Data Source=..;[Initial Catalog=..;]User Id=..;Password=..;", or for the ODBC
// provider "Provider=ODBC;" and the driver's own connection string.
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
  // The whole string as given, for a provider that hands its other pieces on to a driver
  // (ODBC): Build writes them back as they were for that provider.
  std::u16string text;

  static ConnectionString Parse(const std::u16string& text);
  std::u16string Build() const;
};

// A server's Data Source, HOST[:PORT] or [IPV6][:PORT], taken apart (UTF-8, host without
// brackets, port empty when not given). A bare IPv6 address (more than one colon, no
// brackets) is all host.
struct DataSourceAddress {
  std::string host;
  std::string port;
};
DataSourceAddress SplitDataSource(const std::u16string& dataSource);

// The parts of an ODBC connection string the backend needs: what goes to the driver manager
// (the string without its Provider field), the name errors give it (the Driver's, without
// braces, or "DSN NAME"), whether it sets MariaDB's OPTION flags itself, and the CHARSET it
// names (empty when none).
struct OdbcConnectText {
  std::u16string driverText;
  std::u16string driverName;
  bool foundRows = false;
  std::u16string charset;
};
OdbcConnectText SplitOdbcConnectText(const std::u16string& text);

}  // namespace quay
