/*
 * Takes connection strings apart and puts them together again. Parse fills the five fields and
 * also keeps the whole input in text; for the ODBC provider, Build takes just provider and text
 * and runs the latter through SplitOdbcConnectText, so pieces that Parse skipped still reach the
 * driver. The two readers differ: Parse splits at semicolons without regard to braces, while
 * SplitOdbcConnectText keeps a braced value whole.
 */
#include "shared/db/connection_string.h"

#include "shared/line_tokenizer.h"
#include "shared/text.h"

namespace quay {

ConnectionString ConnectionString::Parse(const std::u16string& text) {
  constexpr int32_t kFlags = LineTokenizer::TrimText | LineTokenizer::TrimTokens;
  ConnectionString out;
  // Stored before the loop, which may stop early: Driver={a;b} leaves the piece "b}", which has no
  // "=" and ends the reading, yet Build can still return the full ODBC string.
  out.text = text;
  for (const std::u16string& entry : LineTokenizer::Split(text, u";", kFlags)) {
    const auto parts = LineTokenizer::Split(entry, u"=", kFlags);
    if (parts.size() != 2) break;
    const std::u16string& name = parts[0];
    if (name == u"Provider") {
      out.provider = parts[1];
    } else if (name == u"Data Source") {
      out.dataSource = parts[1];
    } else if (name == u"Initial Catalog") {
      out.initialCatalog = parts[1];
    } else if (name == u"User Id") {
      out.userId = parts[1];
    } else if (name == u"Password") {
      out.password = parts[1];
    }
  }
  return out;
}

std::u16string ConnectionString::Build() const {
  // An ODBC string's other pieces are the driver's: they go back as they were read.
  if (EqualsIgnoreCase(provider, u"ODBC") && !text.empty()) {
    return u"Provider=" + provider + u";" + SplitOdbcConnectText(text).driverText;
  }
  std::u16string s = u"Provider=" + provider + u";Data Source=" + dataSource + u";";
  // An empty catalog drops its piece, while an empty user or password is still written, as
  // "Password=;".
  if (!initialCatalog.empty()) s += u"Initial Catalog=" + initialCatalog + u";";
  s += u"User Id=" + userId + u";Password=" + password + u";";
  return s;
}

DataSourceAddress SplitDataSource(const std::u16string& dataSource) {
  DataSourceAddress address{ToUtf8(dataSource), ""};
  std::string& host = address.host;
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close != std::string::npos) {
      // The port is cut out first because host is a reference into address and the next statement
      // shortens it. For "[::1]:5433" close is 4, so the port starts at 6 and the host is the 3
      // characters from 1.
      if (close + 1 < host.size() && host[close + 1] == ':') address.port = host.substr(close + 2);
      host = host.substr(1, close - 1);
    }
  } else if (const size_t colon = host.rfind(':');
             colon != std::string::npos && host.find(':') == colon) {
    address.port = host.substr(colon + 1);
    host.resize(colon);
  }
  return address;
}

OdbcConnectText SplitOdbcConnectText(const std::u16string& text) {
  OdbcConnectText out;
  std::u16string driver, dsn;
  size_t i = 0;
  while (i < text.size()) {
    // One "name=value" piece; a value in braces may hold ";" ("}}" is a brace inside it).
    const size_t start = i;
    const size_t equals = text.find(u'=', i);
    // Provisional: this semicolon may lie inside braces, in which case end is searched again from
    // the closing brace.
    size_t end = text.find(u';', i);
    std::u16string value;
    // An "=" beyond the semicolon belongs to a later piece, so this one has no name or value.
    if (equals != std::u16string::npos && (end == std::u16string::npos || equals < end)) {
      size_t v = equals + 1;
      while (v < text.size() && text[v] == u' ') ++v;
      if (v < text.size() && text[v] == u'{') {
        size_t close = v + 1;
        while (close < text.size()) {
          if (text[close] == u'}') {
            if (close + 1 < text.size() && text[close + 1] == u'}') {
              close += 2;
              continue;
            }
            break;
          }
          ++close;
        }
        // A doubled brace stays doubled in value. Without a closing brace, close is the text's
        // length and the piece runs to the end.
        value = text.substr(v + 1, close - v - 1);
        end = text.find(u';', close);
      } else {
        value = text.substr(v, end == std::u16string::npos ? std::u16string::npos : end - v);
        while (!value.empty() && value.back() == u' ') value.pop_back();
      }
    }
    const size_t stop = end == std::u16string::npos ? text.size() : end + 1;
    std::u16string name =
        equals != std::u16string::npos && equals < stop ? text.substr(start, equals - start) : u"";
    while (!name.empty() && name.front() == u' ') name.erase(0, 1);
    while (!name.empty() && name.back() == u' ') name.pop_back();
    // Copied with its semicolon and spacing, so the driver gets the piece unchanged; Provider is
    // dropped wherever it stands.
    if (!EqualsIgnoreCase(name, u"Provider")) out.driverText += text.substr(start, stop - start);
    if (EqualsIgnoreCase(name, u"Driver")) driver = value;
    if (EqualsIgnoreCase(name, u"DSN")) dsn = value;
    if (EqualsIgnoreCase(name, u"OPTION") || EqualsIgnoreCase(name, u"OPTIONS")) {
      out.foundRows = true;  // the caller chose
    }
    if (EqualsIgnoreCase(name, u"CHARSET")) out.charset = value;
    i = stop;
  }
  out.driverName = !driver.empty() ? driver : !dsn.empty() ? u"DSN " + dsn : u"no driver named";
  return out;
}

}  // namespace quay
