#include "Utils/Utils.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "Utils/StateFile.h"
#include "publiclib/Numbers.h"
#include "publiclib/Socket.h"
#include "publiclib/Text.h"

namespace vexp2p::Utils {
namespace {

constexpr size_t npos = std::string_view::npos;

std::optional<uint32_t> HexDigit(char c) {
    const size_t value = publiclib::FindNoCase("0123456789abcdef", {&c, 1});
    return value != npos ? std::optional(static_cast<uint32_t>(value)) : std::nullopt;
}

// `lines` begins with a line end, so that every name stands after one.
std::optional<uint64_t> FindMemoryFigure(std::string_view lines, std::string_view name) {
    const size_t at = lines.find(name);
    if (at == npos) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(publiclib::ToInt64(lines.substr(at + name.size()))) * publiclib::kKiB;
}

}  // namespace

std::optional<MemInfo> GetSystemMemInfo(const char* path) {
    const std::string lines = "\n" + StateFile::Load(path).value_or("");
    const auto total = FindMemoryFigure(lines, "\nMemTotal:");
    const auto free = FindMemoryFigure(lines, "\nMemFree:");
    const auto buffers = FindMemoryFigure(lines, "\nBuffers:");
    const auto cached = FindMemoryFigure(lines, "\nCached:");
    if (!total || !free || !buffers || !cached) {
        return std::nullopt;
    }
    return MemInfo{*total, *free, *buffers, *cached, *free + *buffers + *cached};
}

uint64_t GetSystemMemTotalSize() {
    return GetSystemMemInfo().value_or(MemInfo{}).total;
}

uint64_t GetSystemMemFreeSize() {
    return GetSystemMemInfo().value_or(MemInfo{}).available;
}

uint32_t GetLocalIP() {
    const publiclib::Descriptor socket = publiclib::OpenUdpSocket();
    std::array<ifreq, 16> interfaces{};
    ifconf list{};
    list.ifc_len = sizeof interfaces;
    list.ifc_req = interfaces.data();
    if (!socket || ioctl(socket.Get(), SIOCGIFCONF, &list) != 0) {
        return 0;
    }
    for (const ifreq& interface : std::span(interfaces).first(list.ifc_len / sizeof(ifreq))) {
        sockaddr_in address{};
        std::memcpy(&address, &interface.ifr_addr, sizeof address);
        const uint32_t ip = publiclib::FromSockaddr(address).ip;
        if (std::string_view(interface.ifr_name).starts_with("wlan") && ip != INADDR_LOOPBACK) {
            return ip;
        }
    }
    return 0;
}

void TrimString(std::string& text) {
    for (const char trailing : {' ', '\t', '\n', '\r'}) {
        text.erase(text.find_last_not_of(trailing) + 1);
        text.erase(0, text.find_first_not_of(' '));
    }
}

void TrimString(char* text) {
    *std::remove_if(text, text + std::strlen(text), [](char c) { return c == '\t' || c == ' ' || c == '\n'; }) = '\0';
}

std::string PercentEncode(std::string_view text, std::string_view keptMarks) {
    std::string encoded;
    for (const char c : text) {
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alphanumeric || keptMarks.find(c) != npos) {
            encoded += c;
        } else {
            encoded += publiclib::Format("%%%02X", static_cast<unsigned char>(c));
        }
    }
    return encoded;
}

std::string URLEncode(std::string_view text) {
    std::string encoded = PercentEncode(text, " =!~*'()&?.-");
    std::replace(encoded.begin(), encoded.end(), ' ', '+');
    return encoded;
}

std::string URLDecode(std::string_view text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) && HexDigit(text[i + 2])) {
            decoded += static_cast<char>(HexStringToUInt32(text.substr(i + 1, 2)));
            i += 2;
        } else {
            decoded += text[i] == '+' ? ' ' : text[i];
        }
    }
    return decoded;
}

uint32_t HexStringToUInt32(std::string_view text) {
    if (publiclib::StartsWithNoCase(text, "0x")) {
        text.remove_prefix(2);
    }
    uint32_t value = 0;
    for (const char c : text) {
        const auto digit = HexDigit(c);
        if (!digit) {
            break;
        }
        value = value * 16 + *digit;
    }
    return value;
}

int32_t HexStringToInt32(std::string_view text) {
    return static_cast<int32_t>(HexStringToUInt32(text));
}

const char* stristr(const char* haystack, const char* needle) {
    const size_t at = publiclib::FindNoCase(haystack, needle);
    return at != npos ? haystack + at : nullptr;
}

std::vector<std::string> SpliteString(std::string_view text, std::string_view delimiters) {
    std::vector<std::string> pieces;
    for (size_t begin = 0; (begin = text.find_first_not_of(delimiters, begin)) != npos;) {
        const size_t end = std::min(text.find_first_of(delimiters, begin), text.size());
        pieces.emplace_back(text.substr(begin, end - begin));
        begin = end;
    }
    return pieces;
}

std::map<std::string, std::string> SpliteParam(std::string_view text) {
    std::map<std::string, std::string> pairs;
    for (const std::string& piece : SpliteString(text, "&")) {
        if (const auto parts = SpliteString(piece, "="); parts.size() == 2) {
            pairs.emplace(parts[0], parts[1]);
        }
    }
    return pairs;
}

std::string GetDirectory(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash != npos ? path.substr(0, slash) : "");
}

bool DirectoryExists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool CreateDirectory(const std::string& path) {
    constexpr mode_t kMode = 0755;
    for (size_t end = 0; end < path.size();) {
        end = std::min(path.find('/', end + 1), path.size());
        // Only the result counts: a parent may exist and be closed to us, or be a link, as /data/user/0 is on Android.
        mkdir(path.substr(0, end).c_str(), kMode);
    }
    return path.empty() || DirectoryExists(path + "/.");
}

}  // namespace vexp2p::Utils
