// Small services that many classes share. All are reentrant.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexp2p::Utils {

// Bytes. available = free + buffers + cached.
struct MemInfo {
    uint64_t total = 0;
    uint64_t free = 0;
    uint64_t buffers = 0;
    uint64_t cached = 0;
    uint64_t available = 0;
};

// Nothing when the file cannot be read or lacks one of the four figures.
std::optional<MemInfo> GetSystemMemInfo(const char* path = "/proc/meminfo");
uint64_t GetSystemMemTotalSize();
uint64_t GetSystemMemFreeSize();

// The address of the first "wlan" interface; 0 when there is none.
uint32_t GetLocalIP();

// Four passes (space, tab, LF, CR), each removing that character from the end and spaces from the start. So leading
// tabs stay, and so does a space before a line end.
void TrimString(std::string& text);
// Removes every tab, space and LF, wherever it stands.
void TrimString(char* text);

// Writes every byte but ASCII letters, digits and `keptMarks` as "%XX".
std::string PercentEncode(std::string_view text, std::string_view keptMarks);

// Leaves "=", "&" and "?" alone, so that a whole query can be encoded at once.
std::string URLEncode(std::string_view text);
std::string URLDecode(std::string_view text);

// The hexadecimal number at the start of `text`, with or without "0x", modulo 2^32.
uint32_t HexStringToUInt32(std::string_view text);
int32_t HexStringToInt32(std::string_view text);

// strstr without regard to case.
const char* stristr(const char* haystack, const char* needle);

// The non-empty pieces between the characters of `delimiters`.
std::vector<std::string> SpliteString(std::string_view text, std::string_view delimiters);

// The pairs of "a=1&b=2"; the first pair of a name wins.
std::map<std::string, std::string> SpliteParam(std::string_view text);

// What stands before the last "/".
std::string GetDirectory(std::string_view path);
// A symbolic link does not count.
bool DirectoryExists(const std::string& path);
// With its missing parents. True also for an empty path and an existing directory.
bool CreateDirectory(const std::string& path);

}  // namespace vexp2p::Utils
