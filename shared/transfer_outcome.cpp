/*
 * Judges an outcome text by how it begins, after cutting one leading "test" line. `test\nnotice:x`
 * is thus judged as `notice:x`; whatever follows the prefix plays no part.
 */
#include "shared/transfer_outcome.h"

namespace quay {
namespace {

// The text after a leading "test" line, if there is one.
std::u16string_view AfterTestLine(std::u16string_view text) {
  constexpr std::u16string_view kTestLine = u"test\n";
  if (text.substr(0, kTestLine.size()) == kTestLine) text.remove_prefix(kTestLine.size());
  return text;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool IsNoticeOutcome(std::u16string_view text) {
  return StartsWith(AfterTestLine(text), kNoticePrefix);
}

bool HasTestLine(std::u16string_view text) {
  // A bare "test" has no line break, so AfterTestLine leaves it whole and it needs its own
  // comparison.
  return text == u"test" || AfterTestLine(text).size() != text.size();
}

TransferOutcome ClassifyOutcome(std::u16string_view text) {
  // Emptiness is tested on the uncut text, so "test\n" with nothing after it ends up as Failed.
  if (text.empty() || text == u"test" || IsNoticeOutcome(text)) return TransferOutcome::Stored;
  if (StartsWith(AfterTestLine(text), kWarningPrefix)) return TransferOutcome::StoredWithWarning;
  return TransferOutcome::Failed;
}

}  // namespace quay
