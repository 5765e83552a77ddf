// Linked into every test program. A program that runs all its cases in one process still starts each of them with an
// empty record of log lines.
#include <gtest/gtest.h>

#include "tests/support/Support.h"

namespace {

class ClearsTheCapturedLog : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& /*test*/) override { support::ClearCapturedLog(); }
};

// Before main, so that no case runs without it. The listener list owns it.
const bool g_registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ClearsTheCapturedLog);
    return true;
}();

}  // namespace
