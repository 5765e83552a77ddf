// The report that --gtest_output=xml asks for, when the tests' main runs each case in a child (TestMain.cpp): one
// document in gtest's own form, put together from the reports that the children wrote, one case each.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace testing {
class TestInfo;
}
namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace support {

class TestReport {
public:
    TestReport();
    ~TestReport();
    TestReport(const TestReport&) = delete;
    TestReport& operator=(const TestReport&) = delete;

    // Takes in what the child of `test` wrote to `childReport`, and removes that file. A non-empty `failure` is one
    // that the child could not report, as when a signal ended it or it exited before its case did: the case's entry
    // then fails with that message, and is made from `test`, as a run that began at `start` and took `elapsed`, when
    // the child left none. False when the child left no entry for its case and `failure` is empty.
    bool Add(const testing::TestInfo& test, const std::string& childReport, std::string_view failure,
             std::chrono::system_clock::time_point start, std::chrono::milliseconds elapsed);

    // Writes all that has been added to `path`, in place of what the file held, as a run that began at `start` and
    // took `elapsed`. Prints why, and answers false, when it cannot.
    bool Write(const std::string& path, std::chrono::system_clock::time_point start,
               std::chrono::milliseconds elapsed) const;

    // Forgets what has been added, for the next repetition of the run.
    void Clear();

private:
    tinyxml2::XMLElement& Suite(const char* name, const tinyxml2::XMLElement* like);

    std::unique_ptr<tinyxml2::XMLDocument> m_document;
    tinyxml2::XMLElement* m_root = nullptr;  // the testsuites element, whose counts Write fills in
};

// The file that gtest writes for --gtest_output=`output` when the program is called `program`, or nothing when that
// asks for a format other than xml. "xml" alone means test_detail.xml, and a path that ends in '/' a file in that
// directory named after the program, with a number added to the name when a file of that name exists.
std::optional<std::string> XmlReportPath(std::string_view output, std::string_view program);

}  // namespace support
