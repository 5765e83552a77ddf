// Typed reads of JSON members. Names are compared without regard to case; a null object has no members.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vexp2p::Utils {

struct JsonDeleter {
    void operator()(cJSON* tree) const { cJSON_Delete(tree); }
};
using JsonTree = std::unique_ptr<cJSON, JsonDeleter>;

// Null when `text` is not JSON. Any thread, which cJSON's own parser does not allow.
JsonTree ParseJson(std::string_view text);

// The item as formatted JSON text.
std::string PrintJson(const cJSON* item);

// `text` as it must stand between the quotes of a JSON string. What is not UTF-8 becomes U+FFFD, so that every JSON
// parser takes the text.
std::string EscapeJson(std::string_view text);

const cJSON* GetObjectItem(const cJSON* object, const char* name);

// Each answers `fallback` when the member is absent or of another type.
bool GetJsonBool(const cJSON* object, const char* name, bool fallback);
int16_t GetJsonInt16(const cJSON* object, const char* name, int16_t fallback);
int32_t GetJsonInt32(const cJSON* object, const char* name, int32_t fallback);
std::string GetJsonString(const cJSON* object, const char* name, const std::string& fallback);

}  // namespace vexp2p::Utils
