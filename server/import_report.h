// IImportReport: what the Harborgate object tells a host in its own process besides the
// interface pages call: the rows each import stored, per table, as the import itself counted
// them. The site's history asks right after ParseDataToStore answers, so it never reads the
// server file, the schema and the data file a second time to learn them.
//
// Obtained from the object by QueryInterface(IImportReport::kIid); any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "component/unknown.h"

namespace quay {

// What one section of a committed import did to its table.
struct ImportedTable {
  std::u16string table;
  int64_t read = 0;  // rows of the section
  int64_t inserted = 0;
  int64_t updated = 0;
  int64_t deleted = 0;  // stored rows a "mirror" section deleted by key
};

class IImportReport : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("D7E61B80-74A6-4937-B7C9-C06EDDDE844D");

  // Hands out, once, what the import of ParseDataToStore under `cookie` stored; false when
  // no import under it committed rows (it failed, found its file stored before, or the
  // report was taken already or dropped as too old).
  [[nodiscard]] virtual bool TakeImportedTables(int32_t cookie,
                                                std::vector<ImportedTable>* tables) = 0;

 protected:
  ~IImportReport() = default;
};

}  // namespace quay
