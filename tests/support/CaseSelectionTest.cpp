// gtest's rules for selecting cases, where the names in TestMainSample do not reach them.
#include "tests/support/CaseSelection.h"

#include <gtest/gtest.h>

namespace {

TEST(CaseSelection, MatchesFilterAsGtestDoes) {
    struct Row {
        const char* filter;
        const char* name;
        bool matches;
    };
    const Row rows[] = {
        {"*", "A.b", true},
        {"", "A.b", false},            // an empty filter selects nothing
        {"A.b:", "A.b", true},         // an empty pattern in a list is harmless
        {"A.?", "A.bc", false},        // '?' is one character
        {"A.*c", "A.cbc", true},       // a '*' gives back what a later character needs
        {"*a*b*c", "A.abacbc", true},  // ... however many
        {"*a*b*c", "A.abacb", false},
        {"B.*:A.*", "A.b", true},  // any pattern of a list
        {"-A.*", "B.c", true},     // leaving out only: everything else
        {"-A.*", "A.c", false},
        {"A.*-A.c:A.d", "A.d", false},  // a list to leave out
        {"A.*-A.c-d", "A.c", true},     // a second '-' is part of the name left out
        {"Vod/FirstCdn.*/Dead", "Vod/FirstCdn.Recovers/Dead", true},
        {"Vod/FirstCdn.Recovers", "Vod/FirstCdn.Recovers/Dead", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(support::MatchesFilter(row.filter, row.name), row.matches) << row.filter << " on " << row.name;
    }
}

TEST(CaseSelection, KnowsDisabledCases) {
    EXPECT_TRUE(support::IsDisabled({"DISABLED_Suite", "Case"}));
    EXPECT_TRUE(support::IsDisabled({"Prefix/DISABLED_Suite", "Case/0"}));
    EXPECT_TRUE(support::IsDisabled({"Suite", "DISABLED_Case/0"}));
    EXPECT_FALSE(support::IsDisabled({"Suite", "Case_DISABLED_"}));
    EXPECT_FALSE(support::IsDisabled({"Suite/0", "Case"}));
}

}  // namespace
