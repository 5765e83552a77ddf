/*
 * Turns method calls into questions to the viewer process and blocks until its answer, one line,
 * has arrived. Ask writes the question to the process's input and reads its output from m_answered
 * on, the count of bytes consumed by earlier answers. Only one question is open at a time, so
 * answers need no numbering. Messages and Log ask nothing: they read the error output.
 */
#include "tests/harness/Viewer.h"

#include <sstream>
#include <stdexcept>

#include "publiclib/Text.h"

namespace harness {
namespace {

using namespace std::chrono_literals;

constexpr size_t kLogTailBytes = 8000;

// Reads "p2p" from {"http":1500,"p2p":20} as 20. A missing member gives 0 too, so the two cases
// look alike, and a blank before the colon would hide a member.
int64_t FindNumber(const std::string& json, const std::string& name) {
    const std::string member = "\"" + name + "\":";
    const size_t at = json.find(member);
    return at != std::string::npos ? publiclib::ToInt64(json.substr(at + member.size())) : 0;
}

}  // namespace

Viewer::Viewer(const Options& options)
    : m_process({options.inJava ? DRAVOMIX_JAVA_VIEWER : DRAVOMIX_VIEWER,
                 options.cacheDir.empty() ? m_files.Path() : options.cacheDir, options.settings,
                 options.log ? "log" : "quiet"}) {
    // The process answers only after the engine's start has succeeded, so a failed start throws
    // here.
    Ask({"ready"});
}

Viewer::Task Viewer::Play(const std::string& urls, const std::string& vid, VEXP2P_TaskType type) {
    return AskForTask({"play", urls, vid, std::to_string(type)});
}

Viewer::Task Viewer::PlayDocument(const std::string& videoInformation) {
    return AskForTask({"document", videoInformation});
}

Viewer::Task Viewer::PlayLive(const std::string& urls) {
    return AskForTask({"live", urls});
}

void Viewer::Stop(const Task& task) {
    Ask({"stop", std::to_string(task.id)});
}

void Viewer::SetConfig(const std::string& json) {
    Ask({"config", json});
}

void Viewer::SetUserData(const std::string& key, const std::string& value) {
    Ask({"data", key, value});
}

void Viewer::AdvanceClock(int ms) {
    Ask({"advance", std::to_string(ms)});
}

void Viewer::CapAddressSpace(int extraMiB) {
    Ask({"cap", std::to_string(extraMiB)});
}

Viewer::Traffic Viewer::GetTraffic(const Task& task) {
    const std::string json = Ask({"info", std::to_string(task.id)});
    return {FindNumber(json, "http"), FindNumber(json, "p2p"), FindNumber(json, "upload")};
}

Viewer::Presence Viewer::GetPresence() {
    Presence presence;
    std::istringstream(Ask({"presence"})) >> presence.uin >> presence.local.ip >> presence.local.port >>
        presence.real.ip >> presence.real.port;
    return presence;
}

std::vector<std::string> Viewer::Messages() const {
    constexpr std::string_view kMark = "message ";
    std::vector<std::string> messages;
    std::istringstream lines(Log());
    // getline reaches the end of the stream only on a line without a newline, so a message still
    // being written is left for a later call.
    for (std::string line; std::getline(lines, line) && !lines.eof();) {
        if (line.starts_with(kMark)) {
            messages.push_back(line.substr(kMark.size()));
        }
    }
    return messages;
}

int Viewer::Quit() {
    // The end of its input makes the process leave its question loop and shut the engine down. The
    // answer is -1 if it has not exited within 60 s.
    m_process.CloseInput();
    return m_process.Wait(60s).value_or(-1);
}

std::string Viewer::Ask(const std::vector<std::string>& words) {
    std::string question;
    for (const std::string& word : words) {
        // The terminator after each word keeps empty words in place. The words themselves must not
        // contain \0 or \1.
        question.append(word).push_back('\0');
    }
    m_process.Write(question + '\1');

    std::string answer;
    const auto isAnsweredOrGone = [&] {
        answer = m_process.Output().substr(m_answered);
        // A process that has gone ends the wait at once instead of after 60 s; the newline then
        // tells a whole answer from a broken one.
        return answer.ends_with('\n') || !m_process.IsRunning();
    };
    if (!support::WaitUntil(isAnsweredOrGone, 60s) || !answer.ends_with('\n')) {
        const std::string log = Log();
        throw std::runtime_error("the viewer did not answer \"" + words.at(0) + "\":\n" +
                                 log.substr(log.size() - std::min(log.size(), kLogTailBytes)));
    }
    // Advanced only past a whole answer, so that the next call starts exactly behind it.
    m_answered += answer.size();
    return answer;
}

Viewer::Task Viewer::AskForTask(const std::vector<std::string>& words) {
    Task task;
    std::istringstream(Ask(words)) >> task.id >> task.playUrl;
    return task;
}

}  // namespace harness
