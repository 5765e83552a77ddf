/*
 * Merges the XML reports of test cases that ran in processes of their own into one tinyxml2
 * document, and prints it in gtest's layout. Add folds a child's suites into those of the same
 * name, clones its entries, and records a failure that the child could not. Counts and times
 * gather as attributes on the suite elements, and Write sums the counts for the root, so whatever
 * adds or changes an entry must keep its suite's numbers in step. Clear frees the whole tree,
 * after which earlier element pointers are dead. XmlReportPath stands apart and turns the output
 * option into a file path.
 */
#include "tests/support/TestReport.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/CaseSelection.h"

namespace support {
namespace {

using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

// The counts of a testsuite element, which the merged suite sums; "time" is summed too.
constexpr const char* kSuiteCounts[] = {"tests", "failures", "disabled", "skipped", "errors"};
// The attributes of the testsuites element that Write sets from the merged suites and the run.
constexpr const char* kRunAttributes[] = {"tests", "failures", "disabled", "errors", "time", "timestamp", "name"};

// As gtest writes a time: seconds, from milliseconds.
std::string Seconds(int64_t milliseconds) {
    std::ostringstream text;
    // The stream's default precision keeps six significant digits: 1500 gives "1.5", 0 gives "0"
    // and 1234567 gives "1234.57".
    text << static_cast<double>(milliseconds) * 1e-3;
    return text.str();
}

int64_t Milliseconds(const XMLElement& element) {
    // Rounded, since a decimal such as 0.012 has no exact double and a plain cast could lose a
    // millisecond. A missing time counts as 0.
    return std::llround(element.DoubleAttribute("time") * 1e3);
}

// As gtest writes a time of day: local time, to the millisecond.
std::string Timestamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    char withMilliseconds[48];
    std::snprintf(withMilliseconds, sizeof withMilliseconds, "%s.%03lld", text, static_cast<long long>(milliseconds));
    return withMilliseconds;
}

void AddTo(XMLElement& element, const char* attribute, int64_t amount) {
    // Int64Attribute gives 0 for a missing attribute, so the first addition creates it. The amount
    // may be negative.
    element.SetAttribute(attribute, element.Int64Attribute(attribute) + amount);
}

// Goes through the whole suite and keeps the last match. Entries are appended, so among several of
// one name this is the latest. Null when there is none.
XMLElement* FindCase(XMLElement& suite, const char* name) {
    XMLElement* found = nullptr;
    for (XMLElement* entry = suite.FirstChildElement("testcase"); entry;
         entry = entry->NextSiblingElement("testcase")) {
        if (std::string_view(entry->Attribute("name", nullptr) ? entry->Attribute("name") : "") == name) {
            found = entry;
        }
    }
    return found;
}

// gtest's escapes: an attribute keeps its line breaks and tabs as character references.
void AppendEscaped(std::string& out, std::string_view text, bool isAttribute) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += isAttribute ? "&quot;" : "\"";
                break;
            case '\'':
                out += isAttribute ? "&apos;" : "'";
                break;
            default:
                // Where char is signed, the bytes of a non-ASCII UTF-8 letter are negative and
                // without the cast would count as below 0x20. A line break becomes "&#x0A;".
                if (isAttribute && static_cast<unsigned char>(c) < 0x20) {
                    char reference[8];
                    std::snprintf(reference, sizeof reference, "&#x%02X;", static_cast<unsigned char>(c));
                    out += reference;
                } else {
                    out += c;
                }
        }
    }
}

// A CDATA section cannot hold "]]>", so that is written, as gtest does, between two of them.
void AppendCData(std::string& out, std::string_view text) {
    out += "<![CDATA[";
    // "a]]>b" becomes a section holding a, the plain text "]]&gt;", and a section holding b.
    // tinyxml2 reads that back as three text nodes, which Print writes in the same form again.
    for (size_t end; (end = text.find("]]>")) != std::string_view::npos; text.remove_prefix(end + 3)) {
        out += text.substr(0, end);
        out += "]]>]]&gt;<![CDATA[";
    }
    out += text;
    out += "]]>";
}

// In gtest's layout: an element of elements on lines of its own, indented by two spaces a level, and one that holds
// text all on one line. tinyxml2's own printer would write an attribute's line breaks as they are, which a reader
// takes for spaces.
void Print(std::string& out, const XMLNode& node, int depth, bool isInline) {
    if (const tinyxml2::XMLText* text = node.ToText()) {
        if (text->CData()) {
            AppendCData(out, text->Value());
        } else {
            AppendEscaped(out, text->Value(), false);
        }
        return;
    }
    const XMLElement* element = node.ToElement();
    if (element == nullptr) {
        return;  // comments and the like, which gtest does not write
    }
    const std::string indent = isInline ? "" : std::string(static_cast<size_t>(depth) * 2, ' ');
    const char* newline = isInline ? "" : "\n";
    out += indent + "<" + element->Name();
    for (const tinyxml2::XMLAttribute* attribute = element->FirstAttribute(); attribute;
         attribute = attribute->Next()) {
        out += std::string(" ") + attribute->Name() + "=\"";
        AppendEscaped(out, attribute->Value(), true);
        out += "\"";
    }
    if (element->NoChildren()) {
        out += std::string(" />") + newline;
        return;
    }
    bool holdsText = isInline;
    for (const XMLNode* child = element->FirstChild(); child; child = child->NextSibling()) {
        // One text child puts all the children on one line, because added line breaks and indents
        // would become part of the text.
        holdsText = holdsText || child->ToText() != nullptr;
    }
    out += holdsText ? ">" : ">\n";
    for (const XMLNode* child = element->FirstChild(); child; child = child->NextSibling()) {
        Print(out, *child, depth + 1, holdsText);
    }
    out += (holdsText ? "" : indent) + "</" + element->Name() + ">" + newline;
}

}  // namespace

TestReport::TestReport() : m_document(std::make_unique<tinyxml2::XMLDocument>()) {
    Clear();
}

TestReport::~TestReport() = default;

void TestReport::Clear() {
    // This frees the nodes, the old root among them, so m_root must be replaced before another
    // method uses it.
    m_document->Clear();
    m_root = m_document->NewElement("testsuites");
    m_document->InsertEndChild(m_root);
}

// Finds the suite by name, or makes it with zero counts and time, so that cases from separate
// children gather in one element. `like` may be null and matters only for a new suite.
XMLElement& TestReport::Suite(const char* name, const XMLElement* like) {
    for (XMLElement* suite = m_root->FirstChildElement("testsuite"); suite;
         suite = suite->NextSiblingElement("testsuite")) {
        if (std::string_view(suite->Attribute("name")) == name) {
            return *suite;
        }
    }
    XMLElement& suite = *m_root->InsertNewChildElement("testsuite");
    suite.SetAttribute("name", name);
    for (const char* count : kSuiteCounts) {
        suite.SetAttribute(count, 0);
    }
    suite.SetAttribute("time", Seconds(0).c_str());
    suite.SetAttribute("timestamp", Timestamp(std::chrono::system_clock::now()).c_str());
    // The rest, such as the properties that a suite records, is the same in every child.
    for (const tinyxml2::XMLAttribute* attribute = like ? like->FirstAttribute() : nullptr; attribute;
         attribute = attribute->Next()) {
        // The zero counts and time set above stay, because Add adds the child's amounts afterwards
        // and copying them here would count them twice. Only the timestamp is replaced, by the
        // child's own.
        if (suite.Attribute(attribute->Name()) == nullptr || std::string_view(attribute->Name()) == "timestamp") {
            suite.SetAttribute(attribute->Name(), attribute->Value());
        }
    }
    return suite;
}

bool TestReport::Add(const testing::TestInfo& test, const std::string& childReport, std::string_view failure,
                     std::chrono::system_clock::time_point start, std::chrono::milliseconds elapsed) {
    tinyxml2::XMLDocument child;
    // The file is parsed in full before it is removed. One that is absent or was cut short fails
    // to load and is treated as no report.
    const bool isRead = child.LoadFile(childReport.c_str()) == tinyxml2::XML_SUCCESS;
    std::error_code ignored;
    std::filesystem::remove(childReport, ignored);

    const XMLElement* childRoot = isRead ? child.FirstChildElement("testsuites") : nullptr;
    // This has to come before the calls to Suite, which put an element under the root and make the
    // test false.
    if (childRoot != nullptr && m_root->FirstChildElement() == nullptr) {
        // The run's own properties and its random seed, which every child shares.
        for (const tinyxml2::XMLAttribute* attribute = childRoot->FirstAttribute(); attribute;
             attribute = attribute->Next()) {
            // Write copies the root's attributes over the ones it has computed, so a "tests" let
            // in here would replace the total with one child's count.
            if (std::ranges::find(kRunAttributes, std::string_view(attribute->Name())) == std::end(kRunAttributes)) {
                m_root->SetAttribute(attribute->Name(), attribute->Value());
            }
        }
    }
    for (const XMLElement* from = childRoot ? childRoot->FirstChildElement("testsuite") : nullptr; from;
         from = from->NextSiblingElement("testsuite")) {
        XMLElement& to = Suite(from->Attribute("name"), from);
        for (const char* count : kSuiteCounts) {
            AddTo(to, count, from->Int64Attribute(count));
        }
        to.SetAttribute("time", Seconds(Milliseconds(to) + Milliseconds(*from)).c_str());
        for (const XMLElement* entry = from->FirstChildElement(); entry; entry = entry->NextSiblingElement()) {
            // A node belongs to the document that made it, and `child` is gone on return, so the
            // entry is cloned into m_document.
            to.InsertEndChild(entry->DeepClone(m_document.get()));
        }
    }

    XMLElement& suite = Suite(test.test_suite_name(), nullptr);
    XMLElement* entry = FindCase(suite, test.name());
    if (failure.empty()) {
        return entry != nullptr;
    }
    if (entry == nullptr) {
        entry = suite.InsertNewChildElement("testcase");
        entry->SetAttribute("name", test.name());
        if (test.value_param() != nullptr) {
            entry->SetAttribute("value_param", test.value_param());
        }
        if (test.type_param() != nullptr) {
            entry->SetAttribute("type_param", test.type_param());
        }
        entry->SetAttribute("file", test.file());
        entry->SetAttribute("line", test.line());
        entry->SetAttribute("status", "run");
        entry->SetAttribute("result", "completed");
        entry->SetAttribute("time", Seconds(elapsed.count()).c_str());
        entry->SetAttribute("timestamp", Timestamp(start).c_str());
        entry->SetAttribute("classname", test.test_suite_name());
        // No report brought this case's numbers, so they are added by hand. An entry that came
        // from a report was already counted in the loop above.
        AddTo(suite, "tests", 1);
        AddTo(suite, "disabled", IsDisabled({test.test_suite_name(), test.name()}) ? 1 : 0);
        suite.SetAttribute("time", Seconds(Milliseconds(suite) + elapsed.count()).c_str());
    }
    // "failures" counts cases, not messages: a case whose child already noted a failure gets a
    // second message but no second count. The test must run before the new element is inserted.
    if (entry->FirstChildElement("failure") == nullptr) {
        AddTo(suite, "failures", 1);
    }
    // A failed case cannot also count as skipped, so a suite with 1 skipped and 0 failures ends
    // with 0 and 1.
    if (std::string_view(entry->Attribute("result") ? entry->Attribute("result") : "") == "skipped") {
        entry->SetAttribute("result", "completed");
        AddTo(suite, "skipped", -1);
    }
    XMLElement& message = *entry->InsertNewChildElement("failure");
    message.SetAttribute("message", std::string(failure).c_str());
    message.SetAttribute("type", "");
    tinyxml2::XMLText& text = *message.InsertNewText(std::string(failure).c_str());
    text.SetCData(true);
    return true;
}

bool TestReport::Write(const std::string& path, std::chrono::system_clock::time_point start,
                       std::chrono::milliseconds elapsed) const {
    int64_t counts[4] = {};  // the first four of kRunAttributes
    for (const XMLElement* suite = m_root->FirstChildElement("testsuite"); suite;
         suite = suite->NextSiblingElement("testsuite")) {
        for (size_t i = 0; i < std::size(counts); ++i) {
            counts[i] += suite->Int64Attribute(kRunAttributes[i]);
        }
    }
    // In gtest's order, before the run's properties.
    tinyxml2::XMLDocument ordered;
    // SetAttribute appends a new name at the end, and m_root already holds the run's properties,
    // so totals set there would come after them. A fresh element gets the totals first.
    XMLElement& root = *ordered.NewElement("testsuites");
    ordered.InsertEndChild(&root);
    for (size_t i = 0; i < std::size(counts); ++i) {
        root.SetAttribute(kRunAttributes[i], counts[i]);
    }
    root.SetAttribute("time", Seconds(elapsed.count()).c_str());
    root.SetAttribute("timestamp", Timestamp(start).c_str());
    root.SetAttribute("name", "AllTests");
    for (const tinyxml2::XMLAttribute* attribute = m_root->FirstAttribute(); attribute; attribute = attribute->Next()) {
        root.SetAttribute(attribute->Name(), attribute->Value());
    }

    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::string close;
    Print(close, root, 0, false);  // "<testsuites ... />", of which the suites go inside
    if (m_root->NoChildren()) {
        text += close;
    } else {
        // Drops the four characters " />" and line break that Print puts after an empty element,
        // and closes the start tag instead. The 4 must match what Print writes.
        text += close.substr(0, close.size() - 4) + ">\n";
        for (const XMLNode* suite = m_root->FirstChild(); suite; suite = suite->NextSibling()) {
            Print(text, *suite, 1, false);
        }
        text += "</testsuites>\n";
    }

    std::error_code error;
    const std::filesystem::path file(path);
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), error);
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // One test covers the earlier steps too: a directory that could not be made or a file that did
    // not open leaves the stream failed, as does a flush that fails on close.
    if (!out) {
        std::fprintf(stderr, "cannot write the report to %s\n", path.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> XmlReportPath(std::string_view output, std::string_view program) {
    const size_t colon = output.find(':');
    if (output.substr(0, colon) != "xml") {
        return std::nullopt;
    }
    if (colon == std::string_view::npos) {
        return "test_detail.xml";
    }
    const std::string path(output.substr(colon + 1));
    if (!path.empty() && path.back() != '/') {
        return path;
    }
    // "xml:out/" with the program "bin/tests" gives "out/tests.xml", then "out/tests_1.xml" if
    // that exists, then "out/tests_2.xml". "xml:" leaves the path empty, so the file lands in the
    // working directory.
    const std::string base = path + std::filesystem::path(program).filename().string();
    std::string candidate = base + ".xml";
    for (int number = 1; std::filesystem::exists(candidate); ++number) {
        candidate = base + "_" + std::to_string(number) + ".xml";
    }
    return candidate;
}

}  // namespace support
