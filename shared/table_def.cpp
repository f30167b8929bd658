/*
 * Turns schema text into a table's name, operation and fields. The half for the wanted side is cut
 * out of the value first and then parsed on its own. When an inner step fails, the outer one
 * appends its line to the error text, so the message runs from cause to context.
 */
#include "shared/table_def.h"

#include "shared/line_tokenizer.h"

namespace quay {

namespace {

constexpr int32_t kValueFlags = LineTokenizer::TrimText | LineTokenizer::TrimTokens;

// The half of «target:source» that `side` reads; false unless there are exactly two halves.
bool PickHalf(const std::u16string& value, SchemaSide side, std::u16string& half) {
  auto halves = LineTokenizer::Split(value, u":", kValueFlags);
  if (halves.size() != 2) return false;
  // `t1,insert:s1,update` gives `t1,insert` for Target and `s1,update` for Source.
  half = std::move(halves[side == SchemaSide::Target ? 0 : 1]);
  return true;
}

}  // namespace

int TableDef::ParseTable(const std::u16string& value, SchemaSide side, std::u16string& error) {
  std::u16string half;
  if (!PickHalf(value, side, half)) {
    error = u"error:table define format is wrong," + value + u"\n";
    return -1;
  }
  if (ParseTableSchema(half, error) != 0) {
    error += u"error:when parse table Schema\n";
    return -1;
  }
  return 0;
}

int TableDef::ParseTableSchema(const std::u16string& half, std::u16string& error) {
  const auto items = LineTokenizer::Split(half, u",", kValueFlags);
  if (items.size() != 2) {
    error = u"error:table Schema format is wrong," + half + u"\n";
    return -1;
  }
  // Set only after the count check, so a malformed half leaves the table as it was. The operation
  // word is not checked here.
  name = items[0];
  operation = items[1];
  return 0;
}

int TableDef::AddField(const std::u16string& value, SchemaSide side, std::u16string& error) {
  std::u16string half;
  if (!PickHalf(value, side, half)) {
    error = u"error:the field define format is wrong," + value + u"\n";
    return -1;
  }
  // Parsed into a local first, so a field that fails never enters the list.
  FieldDef field;
  if (field.ParseField(half, error) != 0) {
    error += u"error:when parse field Schema," + half + u"\n";
    return -1;
  }
  fields.push_back(std::move(field));
  return 0;
}

}  // namespace quay
