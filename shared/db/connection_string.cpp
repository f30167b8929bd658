#include "shared/db/connection_string.h"

#include "shared/line_tokenizer.h"

namespace quay {

ConnectionString ConnectionString::Parse(const std::u16string& text) {
  constexpr int32_t kFlags = LineTokenizer::TrimText | LineTokenizer::TrimTokens;
  ConnectionString out;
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
  std::u16string s = u"Provider=" + provider + u";Data Source=" + dataSource + u";";
  if (!initialCatalog.empty()) s += u"Initial Catalog=" + initialCatalog + u";";
  s += u"User Id=" + userId + u";Password=" + password + u";";
  return s;
}

}  // namespace quay
