/*
 * Splits one field half into its five items and checks their number before any member is set, so a
 * refused half leaves the field as it was.
 */
#include "shared/field_def.h"

#include "shared/line_tokenizer.h"
#include "shared/string_helpers.h"

namespace quay {

bool ParseKeyFlag(std::u16string_view text) { return text == u"key"; }

int FieldDef::ParseField(const std::u16string& half, std::u16string& error) {
  const auto items = LineTokenizer::Split(half, u",", LineTokenizer::TrimText | LineTokenizer::TrimTokens);
  if (items.size() != 5) {
    error = u"error:field Schema format is wrong," + half + u"\n";
    return -1;
  }
  name = items[0];
  type = items[1];
  length = ParseDecimal(items[2]);
  keyFlag = items[3];
  condition = items[4];
  return 0;
}

}  // namespace quay
