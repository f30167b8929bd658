/*
 * Compares the word as it stands, without trimming or folding case, so `Insert` and `insert ` both
 * give Other.
 */
#include "shared/table_operation.h"

namespace quay {

TableOperation ParseTableOperation(std::u16string_view text) {
  if (text == u"insert") return TableOperation::Insert;
  if (text == u"update") return TableOperation::Update;
  if (text == u"update_insert") return TableOperation::UpdateInsert;
  if (text == u"mirror") return TableOperation::Mirror;
  return TableOperation::Other;
}

}  // namespace quay
