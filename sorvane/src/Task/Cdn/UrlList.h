#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexp2p {

// The playlist URLs of one task, and the one in use.
class UrlList {
public:
    // `text` is the URLs joined by ";".
    explicit UrlList(std::string_view text);

    bool IsEmpty() const { return m_urls.empty(); }
    int Size() const { return static_cast<int>(m_urls.size()); }

    // Stays what it is when that URL is deleted, until the next Advance.
    const std::string& Current() const { return m_current; }

    // Moves one position on, round the list; false when it is empty. So the URL that has moved into the place of a
    // deleted current one is passed over once.
    bool Advance();

    // Answers the position that `url` had, or -1 when it is not listed.
    int Delete(const std::string& url);

private:
    std::vector<std::string> m_urls;
    std::string m_current;
    size_t m_index = 0;
};

}  // namespace vexp2p
