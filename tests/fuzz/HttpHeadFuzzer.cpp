// Response heads, URLs and the masking of log lines.
#include <cstdlib>

#include "Utils/HttpHelper.h"
#include "Utils/Utils.h"
#include "publiclib/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vexp2p::HttpHelper;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // A refused URL passes. The host and path of an accepted one must keep to a single line, and
    // the path must be absolute.
    if (const auto url = ParseUrl(input); url && (HasLineBreak(url->host + url->path) || !url->path.starts_with('/'))) {
        std::abort();
    }
    if (vexp2p::Utils::URLDecode(vexp2p::Utils::URLEncode(input)) != input) {
        std::abort();
    }

    // Without a head to cut off, the getters read the raw input. Their results are dropped, as
    // these calls are there to show crashes and bad reads.
    const std::string_view head = GetHttpHeader(input).value_or(input);
    GetHttpReturnCode(head);
    GetHttpPropertyValue(head, "Error:");
    GetLocation(head);
    IsAcceptRanges(head);
    GetFileSize(head);
    GetContentLength(head);
    GetIsConnectionClose(head);
    GetKeepAlive(head);

    // The input is const and has no closing NUL, so the masking gets a writable copy that does.
    publiclib::MaskSecrets(std::string(input).data());
    return 0;
}
