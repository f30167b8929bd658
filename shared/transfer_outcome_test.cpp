/*
 * Runs one table of outcome texts through both the classification and the test-status check, which
 * are independent: a failed import can still come from a node in test status.
 */
#include "shared/transfer_outcome.h"

#include <gtest/gtest.h>

#include "shared/text.h"

namespace quay {
namespace {

TEST(TransferOutcomeTest, OnlyErrorsAndUnknownTextsAreFailures) {
  struct Case {
    const char16_t* text;
    TransferOutcome outcome;
    bool test_line = false;  // the node is in test status
  };
  // The near misses matter most: a prefix counts only at the start, so a notice after an error
  // line, a leading space or a capital T makes the text a failure.
  const Case cases[] = {
      {u"", TransferOutcome::Stored},
      {u"test", TransferOutcome::Stored, true},
      {u"notice:imported before\n", TransferOutcome::Stored},
      {u"test\nnotice:imported before\n", TransferOutcome::Stored, true},
      {u"warning:stored, log failed\nerror:when write log file", TransferOutcome::StoredWithWarning},
      {u"test\nwarning:stored\n", TransferOutcome::StoredWithWarning, true},
      {u"error:restore data failed\n", TransferOutcome::Failed},
      {u"test\nerror:x", TransferOutcome::Failed, true},
      {u"error:x\nnotice:y", TransferOutcome::Failed},
      {u"test\n", TransferOutcome::Failed, true},
      {u"Test", TransferOutcome::Failed},
      {u" notice:x", TransferOutcome::Failed},
  };
  for (const Case& c : cases) {
    // Names the text in a failure message, as all cases share the same two checks.
    SCOPED_TRACE(ToUtf8(c.text));
    EXPECT_EQ(ClassifyOutcome(c.text), c.outcome);
    EXPECT_EQ(HasTestLine(c.text), c.test_line);
  }
}

}  // namespace
}  // namespace quay
