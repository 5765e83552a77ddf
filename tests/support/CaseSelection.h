// Which test cases a run selects, decided as gtest decides it, but before the run: the tests' main needs the answer
// to choose between running one case here and running each in a child (TestMain.cpp). gtest keeps its own decision
// private until it runs the cases, so its rules (of googletest 1.12) are repeated here. The case for a child is named
// by its full name alone, which selects that case and no other, so a difference here could misjudge only which cases
// run, never how one runs; TestMainTest compares the two.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct TestCase {
    std::string suite;  // with its instantiation prefix and type index: "Vod/FirstCdn", "Typed/0"
    std::string name;   // with its parameter: "Recovers/Dead"

    // "Suite.Case": what --gtest_filter matches, and selects exactly when given alone.
    std::string FullName() const { return suite + "." + name; }
    bool operator==(const TestCase&) const = default;
};

// Runs every `total`th selectable case, starting at `index`, as GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX ask.
struct Shard {
    int total = 1;
    int index = 0;
};

// The one shard of all cases when neither variable is set; nothing when they are malformed or disagree, which gtest
// reports and exits on.
std::optional<Shard> ShardFromEnvironment();

// A --gtest_filter: patterns separated by ':', with '*' and '?' as wildcards, optionally followed by '-' and the
// patterns to leave out. An empty positive part before a '-' means "*".
bool MatchesFilter(std::string_view filter, std::string_view fullName);

// A case whose suite or own name begins with DISABLED_ (after any '/') runs only when asked for.
bool IsDisabled(const TestCase& testCase);

// The cases of `all`, in their order, that a run with these flags runs.
std::vector<TestCase> SelectCases(const std::vector<TestCase>& all, std::string_view filter, bool alsoRunDisabled,
                                  Shard shard);

}  // namespace support
