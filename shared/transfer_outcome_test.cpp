#include "shared/transfer_outcome.h"

#include <gtest/gtest.h>

#include "shared/text.h"

namespace quay {
namespace {

TEST(TransferOutcomeTest, OnlyErrorsAndUnknownTextsAreFailures) {
  struct Case {
    const char16_t* text;
    TransferOutcome outcome;
  };
  const Case cases[] = {
      {u"", TransferOutcome::Stored},
      {u"test", TransferOutcome::Stored},
      {u"notice:imported before\n", TransferOutcome::Stored},
      {u"test\nnotice:imported before\n", TransferOutcome::Stored},
      {u"warning:stored, log failed\nerror:when write log file", TransferOutcome::StoredWithWarning},
      {u"test\nwarning:stored\n", TransferOutcome::StoredWithWarning},
      {u"error:restore data failed\n", TransferOutcome::Failed},
      {u"test\nerror:x", TransferOutcome::Failed},
      {u"error:x\nnotice:y", TransferOutcome::Failed},
      {u"test\n", TransferOutcome::Failed},
      {u"Test", TransferOutcome::Failed},
      {u" notice:x", TransferOutcome::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    EXPECT_EQ(ClassifyOutcome(c.text), c.outcome);
  }
}

}  // namespace
}  // namespace quay
