/*
 * Holds the rules that turn an import's outcome text and row counts into what the history records,
 * and the names its enums go by. The outcome is classified first, and the counts are kept, zeroed
 * or dropped accordingly. Throughout, an empty optional means "not known" and stays distinct from
 * 0.
 */
#include "hosts/harborsite/history/transfer_record.h"

#include "shared/text.h"
#include "shared/transfer_outcome.h"

namespace quay {

const char* FailureKindName(FailureKind kind) {
  switch (kind) {
    case FailureKind::None: return "";
    case FailureKind::Refused: return "refused";
    case FailureKind::Client: return "client";
    case FailureKind::Import: return "import";
    case FailureKind::Abandoned: return "abandoned";
  }
  return "";
}

// Searches by FailureKindName, so both directions share one spelling. A new kind has to join this
// list as well as the switch; "" gives None.
std::optional<FailureKind> FailureKindFromName(std::string_view name) {
  for (FailureKind kind : {FailureKind::None, FailureKind::Refused, FailureKind::Client,
                           FailureKind::Import, FailureKind::Abandoned}) {
    if (name == FailureKindName(kind)) return kind;
  }
  return std::nullopt;
}

const char* TransferSourceName(TransferSource source) {
  switch (source) {
    case TransferSource::Site: return "harborsite";
    case TransferSource::QuayctlImport: return "quayctl import";
  }
  return "";
}

std::optional<TransferSource> TransferSourceFromName(std::string_view name) {
  for (TransferSource source : {TransferSource::Site, TransferSource::QuayctlImport}) {
    if (name == TransferSourceName(source)) return source;
  }
  return std::nullopt;
}

std::optional<int64_t> TableRows::Moved() const {
  // Tests whether a count is present, not its value: inserted 0 with no updated count gives 0 and
  // does not fall back to `read`.
  if (inserted || updated) return inserted.value_or(0) + updated.value_or(0);
  return read;
}

std::optional<double> TransferRecord::Duration() const {
  if (!ended) return std::nullopt;
  return *ended - started;
}

bool OutcomeFailed(const std::string& outcome) {
  return ClassifyOutcome(FromUtf8(outcome)) == TransferOutcome::Failed;
}

std::vector<TableRows> ImportedTables(const std::string& outcome, std::vector<TableRows> counted) {
  if (OutcomeFailed(outcome)) return {};
  if (IsNoticeOutcome(FromUtf8(outcome))) {
    for (TableRows& t : counted) t.read = 0;  // nothing moved now
  }
  return counted;
}

std::optional<int64_t> SumMoved(const std::vector<TableRows>& tables) {
  std::optional<int64_t> sum;
  for (const TableRows& t : tables) {
    // The sum comes into being with the first counted table: none and 5 give 5, while tables
    // without counts give nothing rather than 0.
    if (const auto moved = t.Moved()) sum = sum.value_or(0) + *moved;
  }
  return sum;
}

std::optional<int64_t> ImportMoved(const std::string& outcome,
                                   const std::vector<TableRows>& tables) {
  // Failure is tested first because it yields "unknown", whereas a notice is a known 0.
  if (OutcomeFailed(outcome)) return std::nullopt;
  if (IsNoticeOutcome(FromUtf8(outcome))) return 0;
  return SumMoved(tables);
}

}  // namespace quay
