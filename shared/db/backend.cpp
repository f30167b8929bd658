#include "shared/db/backend.h"

#include "shared/text.h"

namespace quay {

void Backend::ExecuteLater(const std::string& sql, const std::vector<Value>& params,
                           const std::vector<ColumnInfo>* returning,
                           const std::function<void(ExecResult&)>& done) {
  ExecResult result = Execute(sql, params, returning);
  done(result);
}

std::string QuoteIdentifier(const std::u16string& name) {
  std::string out = "\"";
  for (char c : ToUtf8(name)) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace quay
