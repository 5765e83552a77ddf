#include "Utils/Json.h"

#include "publiclib/Mutex.h"
#include "publiclib/Singleton.h"
#include "publiclib/Text.h"

namespace vexp2p::Utils {
namespace {

// cJSON keeps its last parse error in a global.
struct ParserMutex : publiclib::LeafMutex {};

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
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            escaped += {'\\', c};
        } else if (static_cast<unsigned char>(c) < ' ') {
            escaped += publiclib::Format("\\u%04x", c);
        } else {
            escaped += c;
        }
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
