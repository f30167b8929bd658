// OdbcBackend: "Provider=ODBC;" followed by an ODBC connection string, which goes to the driver
// manager (unixODBC) as it is written, without the Provider field:
//   Provider=ODBC;Driver={MariaDB Unicode};Server=HOST;Port=3306;Database=DB;Uid=USER;Pwd=PW;
//   Provider=ODBC;DSN=NAME;Uid=USER;Pwd=PW;
// Error texts name the provider and the Driver or DSN and carry the driver's own diagnostics;
// they never repeat the string, so a password in it is never shown.
//
// MariaDB and MySQL drivers are given OPTION=2, FOUND_ROWS (an UPDATE that stores a row
// unchanged still counts it), unless the string sets OPTION itself; the session quotes names
// with double quotes (ANSI_QUOTES).
//
// Reads are exact (OdbcCursor): texts are read as UTF-16 until the driver says the value ended
// (never sized from the column's declared size, which drivers misreport), binary values whole,
// 64-bit integers as such, decimals as the driver's text, and dates too where its date
// structure loses the zone of a timestamptz (psqlODBC). Queries fetch a block of rows at a time
// where the driver can. Parameters are bound with
// their own types. Transactions switch the connection's autocommit off for their length; a
// driver that cannot hold one is refused when one is begun, before anything is stored.
//
// Owns an environment, a connection and one statement per cursor or call. One thread at a
// time.
#pragma once

#include <memory>
#include <string>

#include "shared/db/backend.h"
#include "shared/db/connection_string.h"

namespace quay {

std::unique_ptr<Backend> OpenOdbcBackend(const ConnectionString& connect);

}  // namespace quay
