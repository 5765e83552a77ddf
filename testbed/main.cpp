// dravomix-testbed: runs the stand-ins for the peer network's services, for scripts and benchmarks.

#include <charconv>
#include <csignal>
#include <cstdio>
#include <list>
#include <stdexcept>

#include "Utils/DNS.h"
#include "testbed/LiveTagger.h"
#include "testbed/Services.h"

namespace {

using namespace testbed;

constexpr const char* kUsage = R"(usage: dravomix-testbed [OPTION]...
Runs a VOD tracker, a live tracker, a punch server and a torrent server until SIGTERM or SIGINT.
Once they are ready it prints one line: the JSON settings that point an engine at them.

  --address IP            the address to bind and to give to engines (127.0.0.1)
  --first-port PORT       use PORT and the seven after it (ports of the system's choosing)
  --vod KEY=PLAYLIST      serve torrents for the segment files of PLAYLIST, under a task key such as 4711.hd.hls
  --segments-per-file N   give each N segments a file id of their own (one for the whole video)
  --live SOURCE=TAGGED    keep TAGGED a copy of the live playlist SOURCE, with size and check-code tags

--vod and --live may be repeated.
)";

using Assignment = std::pair<std::string, std::string>;

struct Arguments {
    uint32_t ip = kLoopback;
    int firstPort = 0;
    TorrentLayout layout;
    std::vector<Assignment> videos;
    std::vector<Assignment> streams;
    bool wantsHelp = false;
};

int ParseNumber(std::string_view text, int highest) {
    int number = 0;
    const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
    if (error != std::errc() || end != text.end() || number < 1 || number > highest) {
        throw std::invalid_argument("not a number from 1 to " + std::to_string(highest) + ": " + std::string(text));
    }
    return number;
}

uint32_t ParseAddress(const std::string& text) {
    const uint32_t ip = vexp2p::Dns::StringIPToUINT(text).value_or(0);
    if (ip == 0) {
        throw std::invalid_argument("not an address that engines can reach: " + text);
    }
    return ip;
}

Assignment ParseAssignment(const std::string& text) {
    const size_t sign = text.find('=');
    if (sign == std::string::npos) {
        throw std::invalid_argument("no \"=\" in " + text);
    }
    return {text.substr(0, sign), text.substr(sign + 1)};
}

Arguments ParseArguments(const std::vector<std::string>& words) {
    Arguments arguments;
    for (auto word = words.begin(); word != words.end(); ++word) {
        const std::string& option = *word;
        const auto value = [&] {
            return ++word != words.end() ? *word : throw std::invalid_argument(option + " needs a value");
        };
        if (option == "--address") {
            arguments.ip = ParseAddress(value());
        } else if (option == "--first-port") {
            arguments.firstPort = ParseNumber(value(), UINT16_MAX + 1 - Services::kPortCount);
        } else if (option == "--vod") {
            arguments.videos.push_back(ParseAssignment(value()));
        } else if (option == "--segments-per-file") {
            arguments.layout.segmentsPerFile = ParseNumber(value(), INT32_MAX);
        } else if (option == "--live") {
            arguments.streams.push_back(ParseAssignment(value()));
        } else if (option == "--help") {
            arguments.wantsHelp = true;
        } else {
            throw std::invalid_argument("unknown option " + option + " (see --help)");
        }
    }
    return arguments;
}

void Run(const Arguments& arguments) {
    // Blocked before any thread starts, so that only sigwait sees them.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    Services services(arguments.ip, static_cast<uint16_t>(arguments.firstPort));
    for (const auto& [key, playlist] : arguments.videos) {
        services.Torrents().AddPlaylist(key, playlist, arguments.layout);
    }
    std::list<LiveTagger> taggers;
    for (const auto& [source, tagged] : arguments.streams) {
        taggers.emplace_back(source, tagged);
    }

    std::puts(SettingsJson({services.Settings()}).c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&endSignals, &received);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Arguments arguments = ParseArguments({argv + 1, argv + argc});
        if (arguments.wantsHelp) {
            std::fputs(kUsage, stdout);
        } else {
            Run(arguments);
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dravomix-testbed: %s\n", error.what());
        return 1;
    }
}
