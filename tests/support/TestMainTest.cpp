// The tests' main, seen from outside: TestMainSample run whole, a case at a time, sharded and failing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/Process.h"
#include "tests/support/TestReport.h"

namespace {

using namespace std::chrono_literals;
using support::Command;
using testing::HasSubstr;
using testing::Not;
using tinyxml2::XMLElement;

// What one run of the sample left behind, filled by RunSample in the order of these fields, so a
// new field belongs at the end.
struct Outcome {
    // RunSample also puts -1 here when the wait yields no status, which matches neither the 0 nor
    // the 1 that the tests expect.
    int status = -1;
    std::string output;  // its standard output, then its errors
    // As env executes the sample in its own place, the sample's main runs under this pid, and a
    // case that prints the same number ran in that very process.
    int pid = 0;
};

// Runs TestMainSample with `arguments`, after NAME=VALUE pairs for its environment.
Outcome RunSample(const Command& arguments, const Command& environment = {}) {
    // The order counts: env takes the leading NAME=VALUE words as settings, the next word as the
    // program, and hands on the rest. A shard's run becomes "env GTEST_TOTAL_SHARDS=2
    // GTEST_SHARD_INDEX=0 sample". Without pairs, env just runs the sample.
    Command command = {"env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back(TEST_MAIN_SAMPLE);
    command.insert(command.end(), arguments.begin(), arguments.end());
    support::Process process(command);
    process.CloseInput();
    const std::optional<int> status = process.Wait(60s);
    // The two streams are joined one after the other, so their order in time is lost, and an
    // expected text of several lines has to come from one of them.
    return {status.value_or(-1), process.Output() + process.Errors(), process.Pid()};
}

// The cases that gtest announces as it starts them, with the times that each ran.
std::multiset<std::string> EachRun(const std::string& output) {
    // The blank at the end belongs to the marker, so that what is left of "[ RUN      ]
    // Sample.First" is the bare name.
    constexpr std::string_view kRun = "[ RUN      ] ";
    std::multiset<std::string> cases;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(kRun)) {
            cases.insert(line.substr(kRun.size()));
        }
    }
    return cases;
}

// Drops the repeats, for tests that ask which cases ran and not how often.
std::set<std::string> RanCases(const std::string& output) {
    const std::multiset<std::string> runs = EachRun(output);
    return {runs.begin(), runs.end()};
}

// The cases that gtest itself lists for `filter`, but for the disabled ones, which it lists and does not run.
std::set<std::string> ListedCases(const Command& filter) {
    Command arguments = filter;
    arguments.emplace_back("--gtest_list_tests");
    const Outcome listing = RunSample(arguments);
    EXPECT_EQ(listing.status, 0) << listing.output;
    std::set<std::string> cases;
    std::istringstream lines(listing.output);
    std::string suite;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name;
        // Reading one word drops both the indentation and the parameter: "  Value/1  # GetParam()
        // = 2" gives "Value/1", which after the suite "Numbers/Param." makes
        // "Numbers/Param.Value/1".
        words >> name;  // the rest is the parameter
        if (line.starts_with(" ")) {
            // Only the case's name is searched, which is enough as the sample disables cases and
            // not whole suites.
            if (name.find("DISABLED_") == std::string::npos) {
                cases.insert(suite + name);
            }
        } else {
            suite = name;  // "Suite."
        }
    }
    return cases;
}

TEST(TestMain, RunsWhatGtestListsEachCaseInAProcessOfItsOwn) {
    const std::vector<Command> filters = {
        {},                                          // all: several suites, one of them parameterised
        {"--gtest_filter=Numbers/*"},                // a parameterised suite by its prefix
        {"--gtest_filter=*/1:Sample.F*"},            // a list, across suites
        {"--gtest_filter=-Sample.*"},                // leaving out only
        {"--gtest_filter=*.S?????:Broken.*"},        // one case and disabled ones, so it runs in this process
        {"--gtest_filter=Sample.*-*Second:*Skips"},  // one case left
        {"--gtest_filter=Broken.*"},                 // none but disabled ones
    };
    for (const Command& filter : filters) {
        SCOPED_TRACE(filter.empty() ? "no filter" : filter[0]);
        const Outcome run = RunSample(filter);
        // This also proves the separate processes, since ExpectFreshProcess fails the second case
        // that shares one and the status would no longer be 0.
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(RanCases(run.output), ListedCases(filter));
    }
}

// The 5 tests are the three of Sample and the two values of Numbers/Param. Disabled cases and
// their suites are not counted, and the skipped case is listed apart from the 4 that passed.
TEST(TestMain, SummarisesTheChildren) {
    const Outcome run = RunSample({});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output,
                HasSubstr("[==========] Running 5 tests from 2 test suites, each in a process of its own.\n"));
    // The text stops at the bracket because the time that follows differs from run to run.
    EXPECT_THAT(run.output, HasSubstr("[==========] 5 tests from 2 test suites ran. ("));
    EXPECT_THAT(run.output, HasSubstr("[  PASSED  ] 4 tests.\n"
                                      "[  SKIPPED ] 1 test, listed below:\n"
                                      "[  SKIPPED ] Sample.Skips\n"));
    EXPECT_THAT(run.output, Not(HasSubstr("FAILED")));
}

// Both filters leave Sample.First as the one case to run, as the second adds only disabled ones.
// It then has to run in the started process itself and not in a child.
TEST(TestMain, RunsOneCaseInItsOwnProcess) {
    for (const char* filter : {"--gtest_filter=Sample.First", "--gtest_filter=Sample.F*:Broken.*"}) {
        const Outcome run = RunSample({filter});
        EXPECT_EQ(run.status, 0) << run.output;
        // The line break ends the number, so that pid 123 is not found in "1234".
        EXPECT_THAT(run.output, HasSubstr("ran in process " + std::to_string(run.pid) + "\n"));
    }
}

TEST(TestMain, DealsEachShardItsOwnCases) {
    std::set<std::string> all;
    for (const char* index : {"GTEST_SHARD_INDEX=0", "GTEST_SHARD_INDEX=1"}) {
        SCOPED_TRACE(index);
        const Outcome run = RunSample({}, {"GTEST_TOTAL_SHARDS=2", index});
        EXPECT_EQ(run.status, 0) << run.output;
        const std::set<std::string> shard = RanCases(run.output);
        // Without this check, one shard that ran all five cases and another that ran none would
        // pass the rest of the test.
        EXPECT_FALSE(shard.empty());
        for (const std::string& name : shard) {
            // The set grows across both shards, so a failed insert means that the other shard,
            // too, ran this case.
            EXPECT_TRUE(all.insert(name).second) << name << " ran in both shards";
        }
    }
    EXPECT_EQ(all, ListedCases({}));
}

// Three ways to fail beside one case that passes. DISABLED_Fails reports its failure itself and is
// listed without a reason, while the aborted and the hanging case need one in brackets from the
// tests' main. The variable sets the limit to 1 s, without which the hanging case would hold up
// the test.
TEST(TestMain, NamesEachFailureWithItsReason) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = RunSample({"--gtest_filter=Broken.*:Sample.First", "--gtest_also_run_disabled_tests"},
                                  {"DRAVOMIX_TEST_TIMEOUT=1"});
    // Far above the limit of 1 s, to leave room for a slow machine, yet below the 60 s that
    // RunSample waits.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.output, HasSubstr("[  PASSED  ] 1 test.\n"
                                      "[  FAILED  ] 3 tests, listed below:\n"
                                      "[  FAILED  ] Broken.DISABLED_Fails\n"
                                      "[  FAILED  ] Broken.DISABLED_Aborts (killed by signal 6, Aborted)\n"
                                      "[  FAILED  ] Broken.DISABLED_Hangs (timed out after 1 s)\n"
                                      "\n"
                                      " 3 FAILED TESTS\n"));
    EXPECT_THAT(run.output, HasSubstr("on purpose"));  // the child's own report passes through
}

// The second filter matters because a single case without repetition runs in the started process,
// as RunsOneCaseInItsOwnProcess shows. Repeated, it has to move to children.
TEST(TestMain, RunsEachRepetitionInFreshProcesses) {
    for (const char* filter : {"--gtest_filter=*", "--gtest_filter=Sample.First"}) {
        SCOPED_TRACE(filter);
        const Outcome run = RunSample({filter, "--gtest_repeat=2"});
        EXPECT_EQ(run.status, 0) << run.output;  // a case run twice in one process fails
        std::multiset<std::string> twice;
        for (const std::string& name : ListedCases({filter})) {
            // Inserts two copies. The multisets are equal only if each case ran exactly twice,
            // which makes ten runs for "*" and two for Sample.First.
            twice.insert({name, name});
        }
        EXPECT_EQ(EachRun(run.output), twice);
        EXPECT_THAT(run.output, HasSubstr("Repeating all tests (iteration 2) . . .\n"));
        EXPECT_THAT(run.output, Not(HasSubstr("ran in process " + std::to_string(run.pid) + "\n")));
    }
}

// A case that calls exit(0) leaves the same status as one that passed, so the status alone cannot
// decide. Both cases have to count as failed, with the status as part of the reason.
TEST(TestMain, NeverTakesACasesOwnExitForItsResult) {
    const Outcome run = RunSample({"--gtest_filter=Quits.*", "--gtest_also_run_disabled_tests"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.output,
                HasSubstr("[  PASSED  ] 0 tests.\n"
                          "[  FAILED  ] 2 tests, listed below:\n"
                          "[  FAILED  ] Quits.DISABLED_WithStatusZero (exit status 0 before the case ended)\n"
                          "[  FAILED  ] Quits.DISABLED_WithStatusThree (exit status 3 before the case ended)\n"));
}

// Broken.DISABLED_Hangs ends on SIGABRT, but the handler of Stubborn.DISABLED_Hangs returns and
// its loop pauses again, so that one takes a stronger signal. Both are listed as timed out and not
// by the signal that ended them.
TEST(TestMain, AbortsAChildThatRunsTooLongBeforeItKillsIt) {
    const Outcome run =
        RunSample({"--gtest_filter=Broken.DISABLED_Hangs:Stubborn.*:Sample.First", "--gtest_also_run_disabled_tests"},
                  {"DRAVOMIX_TEST_TIMEOUT=1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.output, HasSubstr("\nTimed out here:\n"));  // then the stack of the case that hangs
    // Written by the stubborn case's handler, so it shows that SIGABRT reached the case before it
    // was killed.
    EXPECT_THAT(run.output, HasSubstr("SIGABRT while hanging\n"));
    EXPECT_THAT(run.output, HasSubstr("[  PASSED  ] 1 test.\n"
                                      "[  FAILED  ] 2 tests, listed below:\n"
                                      "[  FAILED  ] Broken.DISABLED_Hangs (timed out after 1 s)\n"
                                      "[  FAILED  ] Stubborn.DISABLED_Hangs (timed out after 1 s)\n"));
}

// The entries of a report by "Suite.Case", each with its attributes and what it holds.
struct Entry {
    std::map<std::string, std::string> attributes;
    std::vector<std::string> contents;  // "failure: message" or "skipped: message", then the text
};

// Copies names and values into strings, because tinyxml2 keeps its own in the document, which
// ReadReport destroys on return. The map also makes comparisons independent of the attributes'
// order.
std::map<std::string, std::string> AttributesOf(const XMLElement& element) {
    std::map<std::string, std::string> attributes;
    for (const tinyxml2::XMLAttribute* attribute = element.FirstAttribute(); attribute; attribute = attribute->Next()) {
        attributes[attribute->Name()] = attribute->Value();
    }
    return attributes;
}

// Reads a report into entries and checks on the way that the totals of each suite agree with its
// cases. A multimap keeps a case that is reported twice, for the caller to notice. If `run` is
// given, it receives the attributes of the root element.
std::multimap<std::string, Entry> ReadReport(const std::string& path,
                                             std::map<std::string, std::string>* run = nullptr) {
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS) << path;
    const XMLElement* root = document.FirstChildElement("testsuites");
    std::multimap<std::string, Entry> entries;
    if (root == nullptr) {
        // Not a fatal assertion, as those need a function that returns void. The caller goes on
        // with an empty report, as it does when the file cannot be loaded.
        ADD_FAILURE() << path << " has no testsuites";
        return entries;
    }
    if (run != nullptr) {
        *run = AttributesOf(*root);
    }
    for (const XMLElement* suite = root->FirstChildElement("testsuite"); suite;
         suite = suite->NextSiblingElement("testsuite")) {
        int tests = 0;
        int failures = 0;
        int skipped = 0;
        for (const XMLElement* test = suite->FirstChildElement("testcase"); test;
             test = test->NextSiblingElement("testcase")) {
            Entry entry{AttributesOf(*test), {}};
            for (const XMLElement* item = test->FirstChildElement(); item; item = item->NextSiblingElement()) {
                // GetText gives null for an element without text, and then nothing follows the
                // line break.
                entry.contents.push_back(std::string(item->Name()) + ": " + item->Attribute("message") + "\n" +
                                         (item->GetText() ? item->GetText() : ""));
            }
            ++tests;
            // Adds 0 or 1, so a case with several failures counts once, as the suite's total
            // counts failed cases.
            failures += test->FirstChildElement("failure") != nullptr;
            skipped += entry.attributes["result"] == "skipped";
            // Has to come last, since it moves the entry away. The key has the form of gtest's own
            // output, such as "Numbers/Param.Value/1", so it can be compared with RanCases.
            entries.emplace(std::string(suite->Attribute("name")) + "." + test->Attribute("name"), std::move(entry));
        }
        SCOPED_TRACE(suite->Attribute("name"));
        EXPECT_EQ(suite->IntAttribute("tests"), tests);
        EXPECT_EQ(suite->IntAttribute("failures"), failures);
        EXPECT_EQ(suite->IntAttribute("skipped"), skipped);
    }
    return entries;
}

// All but the times, which differ from run to run.
Entry Timeless(Entry entry) {
    // Works on the caller's copy, so the report itself keeps its times.
    entry.attributes.erase("time");
    entry.attributes.erase("timestamp");
    return entry;
}

TEST(TestMain, WritesOneReportOfEveryCaseAsGtestWouldOfEach) {
    const support::TempDir files;
    // Ten cases: three of Sample, two of Numbers, three of Broken and two of Quits.
    const Command filter = {"--gtest_filter=Sample.*:Numbers/*:Broken.*:Quits.*", "--gtest_also_run_disabled_tests"};
    Command arguments = filter;
    arguments.insert(arguments.end(), {"--gtest_repeat=2", "--gtest_output=xml:" + files / "all.xml"});
    const Outcome run = RunSample(arguments, {"DRAVOMIX_TEST_TIMEOUT=1"});
    EXPECT_EQ(run.status, 1) << run.output;

    // The last repetition's, each case once.
    std::map<std::string, std::string> totals;
    const std::multimap<std::string, Entry> report = ReadReport(files / "all.xml", &totals);
    std::set<std::string> names;
    for (const auto& [name, entry] : report) {
        // Entries of both repetitions in one report would show up here as duplicates.
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
    }
    EXPECT_EQ(names, RanCases(run.output));
    EXPECT_EQ(totals["tests"], std::to_string(names.size()));
    // The three cases of Broken and the two of Quits. The skipped one is no failure.
    EXPECT_EQ(totals["failures"], "5");

    // A case that gtest can report itself reads as when it runs alone, ...
    for (const char* name : {"Sample.First", "Sample.Skips", "Broken.DISABLED_Fails", "Numbers/Param.Value/1"}) {
        SCOPED_TRACE(name);
        // Three letters keep the slashes of "Numbers/Param.Value/1" out of the file's name. Both
        // Sample cases get "Sam.xml", so each report has to be read before the next run replaces
        // it.
        const std::string alone = files / (std::string(name).substr(0, 3) + ".xml");
        // The status is left unchecked, as Broken.DISABLED_Fails is meant to fail here too.
        RunSample(
            {std::string("--gtest_filter=") + name, "--gtest_also_run_disabled_tests", "--gtest_output=xml:" + alone});
        const std::multimap<std::string, Entry> own = ReadReport(alone);
        // These two have to stop the test, because the lines below dereference what was found.
        ASSERT_EQ(own.size(), 1u);
        ASSERT_EQ(report.count(name), 1u);
        const Entry merged = Timeless(report.find(name)->second);
        const Entry expected = Timeless(own.begin()->second);
        EXPECT_EQ(merged.attributes, expected.attributes);
        EXPECT_EQ(merged.contents, expected.contents);
    }
    // ... and one that it cannot, as failed, with the reason.
    const std::map<std::string, std::string> reasons = {
        {"Broken.DISABLED_Aborts", "killed by signal 6, Aborted"},
        {"Broken.DISABLED_Hangs", "timed out after 1 s"},
        {"Quits.DISABLED_WithStatusZero", "exit status 0 before the case ended"},
        {"Quits.DISABLED_WithStatusThree", "exit status 3 before the case ended"},
    };
    for (const auto& [name, reason] : reasons) {
        SCOPED_TRACE(name);
        ASSERT_EQ(report.count(name), 1u);
        const Entry& entry = report.find(name)->second;
        EXPECT_EQ(entry.attributes.at("result"), "completed");
        EXPECT_EQ(entry.attributes.at("classname"), name.substr(0, name.find('.')));
        // Exactly one failure, with the reason both as its message and as its text: "failure:
        // timed out after 1 s", then "timed out after 1 s".
        EXPECT_THAT(entry.contents, testing::ElementsAre("failure: " + reason + "\n" + reason));
    }
}

TEST(TestMain, PlacesTheReportWhereGtestWould) {
    const support::TempDir files;
    // The slash at the end makes gtest take the path for a directory and name the file after the
    // program.
    const std::string directory = files.Path() + "/";
    // Has to run before the paths below are asked for, since the file that it leaves is the reason
    // for the "_1".
    const Outcome run = RunSample({"--gtest_filter=Sample.*", "--gtest_output=xml:" + directory});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadReport(directory + "test_main_sample.xml").size(), 3u);
    // Beside a report of that name, a numbered one.
    EXPECT_EQ(support::XmlReportPath("xml:" + directory, "/any/test_main_sample"),
              directory + "test_main_sample_1.xml");
    // Without a path the name is fixed, and with a file's path that is used as it stands. The
    // program's name plays no part in either.
    EXPECT_EQ(support::XmlReportPath("xml", "program"), "test_detail.xml");
    EXPECT_EQ(support::XmlReportPath("xml:out/report.xml", "program"), "out/report.xml");
}

TEST(TestMain, RefusesAReportInAnotherFormatAtOnce) {
    const Outcome run = RunSample({"--gtest_output=json:report.json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.output, HasSubstr("ctest --output-junit"));
    // No case was even started, so the refusal comes before the run and not after it.
    EXPECT_THAT(RanCases(run.output), testing::IsEmpty());
    // Where gtest runs the case itself, it writes json as ever.
    EXPECT_EQ(support::XmlReportPath("json:report.json", "program"), std::nullopt);
}

}  // namespace
