// The process behind harness::Viewer: dravomix-viewer CACHE_DIR SETTINGS log|quiet
//
// Reads questions from standard input (words ended by \0, the question by \1) and answers each with a line on standard
// output. Everything else goes to standard error. Shuts down at the end of its input.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "localProxy/src/download_manager/CallerMessage.h"
#include "localProxy/src/download_manager/DownloadManager.h"
#include "localProxy/src/log/LogHelper.h"
#include "publiclib/Tick.h"
#include "sorvane.h"

namespace {

using namespace download_manager;
using publiclib::Format;
using publiclib::ToInt;

void PrintLogLine(const localproxy::LogLine& line) {
    const double seconds = static_cast<double>(publiclib::Tick::GetUpTimeMS()) / 1000;
    // One call writes the whole line, since stdio locks the stream per call and lines from
    // different threads then do not mix.
    std::fprintf(stderr, "%.3f %s\n", seconds, line.message);
}

std::string ToText(const MessageArgument& argument) {
    // The text is copied into a string because a string_view need not end in the zero that %s
    // relies on.
    const int* number = std::get_if<int>(&argument);
    return number != nullptr ? std::to_string(*number) : std::string(std::get<std::string_view>(argument));
}

void PrintMessage(MessageCode code, const MessageArgument& first, const MessageArgument& second) {
    // Viewer::Messages finds these lines by the word "message " at their start, so both must
    // change together.
    std::fprintf(stderr, "message %u %s %s\n", static_cast<unsigned>(code), ToText(first).c_str(),
                 ToText(second).c_str());
}

// A device short of memory: the address space may grow by `extraMiB` more, or without limit again for 0.
void CapAddressSpace(int extraMiB) {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    // Only the soft limit is changed, because a process without privileges could not raise the
    // hard one again. For 0 this value stays and lifts an earlier cap.
    limit.rlim_cur = limit.rlim_max;
    if (extraMiB > 0) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line) && !line.starts_with("VmSize:")) {
        }
        // VmSize is given in KiB, and stoull skips the blanks before the number and stops at the
        // unit. With 500000 kB in use and 64 MiB more, the cap is 512000000 + 67108864 = 579108864
        // bytes. The sum is made in rlim_t, as an int would overflow from 2048 MiB on.
        const rlim_t usedKiB = std::stoull(line.substr(line.find(':') + 1));
        limit.rlim_cur =
            std::min<rlim_t>((usedKiB << 10) + (rlim_t{static_cast<unsigned>(extraMiB)} << 20), limit.rlim_max);
    }
    setrlimit(RLIMIT_AS, &limit);
}

std::string Start(int taskId) {
    return Format("%d %s", taskId, dmBuildURL(taskId).c_str());
}

std::string DescribePresence() {
    unsigned localIp = 0;
    unsigned realIp = 0;
    unsigned short localPort = 0;
    unsigned short realPort = 0;
    GetUdpIPAndPort(&localIp, &localPort, &realIp, &realPort);
    // Viewer::GetPresence reads these five numbers by position.
    return Format("%lld %u %u %u %u", GetPeerServerUin(), localIp, localPort, realIp, realPort);
}

std::string Answer(const std::vector<std::string>& words) {
    const std::string& verb = words.at(0);
    // A missing word makes at() throw, which ends the process. The pointers stay valid while
    // `words` does, that is, for the whole call.
    const auto word = [&](size_t index) { return words.at(index).c_str(); };
    if (verb == "play") {
        return Start(dmStartPlayByUrl(0, 0, ToInt(word(3)), word(2), "hd", 0, word(1)));
    }
    if (verb == "document") {
        return Start(dmStartPlayByVinfo(0, "", "", false, word(1), 0, 0, 0, VEXP2P_TASK_VOD));
    }
    if (verb == "live") {
        return Start(dmStartLivePlay("", "", word(1), 0, ""));
    }
    if (verb == "presence") {
        return DescribePresence();
    }
    if (verb == "info") {
        // Zeroed, so that it reads as an empty text if the call writes nothing.
        std::array<char, 1024> json{};
        VEXP2P_GetTaskInfoEx(ToInt(word(1)), 0, json.data(), json.size());
        return json.data();
    }
    if (verb == "stop") {
        dmStopPlay(ToInt(word(1)));
    } else if (verb == "config") {
        VEXP2P_SetConfig(VEXP2P_CONFIG_JSON, word(1));
    } else if (verb == "advance") {
        publiclib::Tick::Advance(ToInt(word(1)));
    } else if (verb == "cap") {
        CapAddressSpace(ToInt(word(1)));
    } else if (verb == "data") {
        dmSetUserData(word(1), word(2));
    } else if (verb != "ready") {
        // Ends the process, so that the asker gets an error for an unknown verb and not an empty
        // answer.
        std::abort();
    }
    // main still adds a newline, and that bare line is the answer that Viewer::Ask waits for.
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the next line, which redirects standard output; from then on this
    // descriptor is the only way to the asker.
    const int answers = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);  // the engine prints there too
    // Into a pipe or file, stdout would otherwise be fully buffered and its lines would reach the
    // log late and out of order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 4) {
        return 2;
    }
    // Both sinks are set before dmInit, so that they are in place for anything it reports.
    if (std::string_view(argv[3]) == "log") {
        localproxy::SetLogSink(PrintLogLine);
    }
    dmSetMessageSink(PrintMessage);
    if (dmInit(argv[1], argv[1], argv[2]) != 0) {
        return 1;
    }
    // The \1 as delimiter leaves newlines free for use inside words, such as JSON over several
    // lines.
    for (std::string question; std::getline(std::cin, question, '\1');) {
        std::vector<std::string> words;
        std::istringstream stream(question);
        // "data\0key\0\0" gives three words, the last one empty, because each \0 ends a word and
        // does not merely separate two.
        for (std::string word; std::getline(stream, word, '\0');) {
            words.push_back(word);
        }
        // dprintf writes straight to the descriptor, so no answer waits in a stdio buffer while
        // the asker blocks on it.
        dprintf(answers, "%s\n", Answer(words).c_str());
    }
    dmDeinit();
    return 0;
}
