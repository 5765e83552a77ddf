#include "Utils/Json.h"

#include "publiclib/Mutex.h"
#include "publiclib/Singleton.h"
#include "publiclib/Text.h"

namespace vexp2p::Utils {
namespace {

// cJSON keeps its last parse error in a global.
struct ParserMutex : publiclib::LeafMutex {};

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct Utf8Step {
    size_t length;
    bool isWellFormed;
};

// The character at the start of `text`, which is not empty. A malformed one is as long as the start that some character
// could have, and at least one byte, so that one U+FFFD stands for it and the byte that showed the fault is kept.
Utf8Step NextCharacter(std::string_view text) {
    const auto byte = [text](size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {1, true};
    }
    // The second byte's range rules out long forms, surrogates and what lies above U+10FFFF.
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return {1, false};
    }
    for (size_t index = 1; index < length; ++index) {
        if (index == text.size() || byte(index) < low || byte(index) > high) {
            return {index, false};
        }
        low = 0x80;
        high = 0xBF;
    }
    return {length, true};
}

}  // namespace

JsonTree ParseJson(std::string_view text) {
    const std::string terminated(text);
    const publiclib::LeafLocker lock(*publiclib::GetInstance<ParserMutex>());
    return JsonTree(cJSON_Parse(terminated.c_str()));
}

std::string PrintJson(const cJSON* item) {
    constexpr int kFirstBufferSize = 4096;
    const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintBuffered(item, kFirstBufferSize, true),
                                                            cJSON_free);
    return publiclib::OrEmpty(text.get());
}

std::string EscapeJson(std::string_view text) {
    std::string escaped;
    for (size_t at = 0; at < text.size();) {
        const auto [length, isWellFormed] = NextCharacter(text.substr(at));
        const char c = text[at];
        if (!isWellFormed) {
            escaped += kReplacementCharacter;
        } else if (length > 1) {
            escaped += text.substr(at, length);
        } else if (c == '"' || c == '\\') {
            escaped += {'\\', c};
        } else if (static_cast<unsigned char>(c) < ' ') {
            escaped += publiclib::Format("\\u%04x", c);
        } else {
            escaped += c;
        }
        at += length;
    }
    return escaped;
}

const cJSON* GetObjectItem(const cJSON* object, const char* name) {
    return cJSON_GetObjectItem(object, name);
}

bool GetJsonBool(const cJSON* object, const char* name, bool fallback) {
    const cJSON* item = GetObjectItem(object, name);
    return cJSON_IsBool(item) ? cJSON_IsTrue(item) != 0 : fallback;
}

int16_t GetJsonInt16(const cJSON* object, const char* name, int16_t fallback) {
    return static_cast<int16_t>(GetJsonInt32(object, name, fallback));
}

int32_t GetJsonInt32(const cJSON* object, const char* name, int32_t fallback) {
    const cJSON* item = GetObjectItem(object, name);
    return cJSON_IsNumber(item) ? item->valueint : fallback;
}

std::string GetJsonString(const cJSON* object, const char* name, const std::string& fallback) {
    const cJSON* item = GetObjectItem(object, name);
    return cJSON_IsString(item) ? item->valuestring : fallback;
}

}  // namespace vexp2p::Utils
