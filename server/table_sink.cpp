/*
 * Deletes stored rows by the key a data file names, the one storing step that all sinks share. The
 * key's bytes are decoded into a row holding key fields alone, that row becomes a filter, and the
 * filter a DELETE whose affected rows are added to the sink's counts. A key that matches nothing
 * adds 0 and still counts as stored.
 */
#include "server/table_sink.h"

#include "shared/data_file.h"
#include "shared/db/connection.h"
#include "shared/decoded_row.h"
#include "shared/row_buffer.h"
#include "shared/table_def.h"
#include "shared/text.h"

namespace quay {

SinkResult TableSink::DeleteKey(RowBuffer& key) {
  if (table_.operation.kind() != TableOperation::Mirror) {
    return SinkResult::Refused(u"error:the data file deletes rows of table " + table_.name +
                               u", whose operation is not mirror\n");
  }
  DecodedRow sought;
  sought.values.assign(table_.fields.size(), Value());
  sought.assigned.assign(table_.fields.size(), false);
  try {
    for (size_t i = 0; i < table_.fields.size(); ++i) {
      // Other fields are skipped without reading, since the bytes hold key fields only, in the
      // table's field order.
      if (!table_.fields[i].IsKey()) continue;
      Value value;
      sought.assigned[i] = DecodeFieldValue(table_.fields[i], key, value);
      sought.values[i] = std::move(value);
    }
  } catch (const DataFileError& e) {
    return SinkResult::Refused(e.text());
  }
  const std::u16string filter = table_.BuildKeyFilter(sought);
  // Leftover bytes mean the key was written for other key fields. An empty filter would leave the
  // DELETE without a key to match.
  if (key.remaining() != 0 || filter.empty()) {
    return SinkResult::Refused(DataFileFormatWrong(u"a deleted key of table " + table_.name +
                                                   u" does not match its key fields"));
  }
  std::u16string sql = u"DELETE FROM " + table_.name + u" WHERE " + filter;
  const std::u16string conditions = table_.BuildConditionList();
  if (!conditions.empty()) sql += u" AND " + conditions;
  counts_.deleted += connection_.Execute(ToUtf8(sql)).affected;
  return SinkResult::Stored();
}

}  // namespace quay
