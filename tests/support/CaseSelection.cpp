#include "tests/support/CaseSelection.h"

#include <charconv>
#include <cstdlib>

namespace support {
namespace {

// '*' matches any run of characters and '?' any one. On a mismatch the last '*' takes one character more, which is
// enough: a later '*' can always absorb what an earlier one would have.
bool MatchesPattern(std::string_view pattern, std::string_view name) {
    size_t p = 0;
    size_t n = 0;
    std::optional<size_t> star;  // the position of the last '*' in the pattern
    size_t starName = 0;         // where the name stood when it was met
    while (n < name.size() || p < pattern.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            starName = n;
            continue;
        }
        if (p < pattern.size() && n < name.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
            continue;
        }
        if (!star || starName == name.size()) {
            return false;
        }
        p = *star + 1;
        n = ++starName;
    }
    return true;
}

bool MatchesAny(std::string_view patterns, std::string_view name) {
    for (;;) {
        const size_t colon = patterns.find(':');
        if (MatchesPattern(patterns.substr(0, colon), name)) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        patterns.remove_prefix(colon + 1);
    }
}

std::optional<int> ReadNumber(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr) {
        return -1;
    }
    const std::string_view digits(text);
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<Shard> ShardFromEnvironment() {
    const std::optional<int> total = ReadNumber("GTEST_TOTAL_SHARDS");
    const std::optional<int> index = ReadNumber("GTEST_SHARD_INDEX");
    if (!total || !index) {
        return std::nullopt;
    }
    if (*total == -1 && *index == -1) {
        return Shard{};
    }
    if (*index < 0 || *index >= *total) {
        return std::nullopt;
    }
    return Shard{*total, *index};
}

bool MatchesFilter(std::string_view filter, std::string_view fullName) {
    const size_t dash = filter.find('-');
    if (dash == std::string_view::npos) {
        return MatchesAny(filter, fullName);
    }
    const std::string_view positive = dash == 0 ? "*" : filter.substr(0, dash);
    return MatchesAny(positive, fullName) && !MatchesAny(filter.substr(dash + 1), fullName);
}

bool IsDisabled(const TestCase& testCase) {
    constexpr std::string_view kDisabled = "DISABLED_*:*/DISABLED_*";
    return MatchesAny(kDisabled, testCase.suite) || MatchesAny(kDisabled, testCase.name);
}

std::vector<TestCase> SelectCases(const std::vector<TestCase>& all, std::string_view filter, bool alsoRunDisabled,
                                  Shard shard) {
    std::vector<TestCase> selected;
    int selectable = 0;  // across all shards, and the number by which a case is dealt to one
    for (const TestCase& testCase : all) {
        if ((alsoRunDisabled || !IsDisabled(testCase)) && MatchesFilter(filter, testCase.FullName())) {
            if (selectable++ % shard.total == shard.index) {
                selected.push_back(testCase);
            }
        }
    }
    return selected;
}

}  // namespace support
