#include "Task/Cdn/UrlList.h"

#include <algorithm>

#include "Utils/Utils.h"

namespace vexp2p {

UrlList::UrlList(std::string_view text) : m_urls(Utils::SpliteString(text, ";")) {
    if (!m_urls.empty()) {
        m_current = m_urls.front();
    }
}

bool UrlList::Advance() {
    if (m_urls.empty()) {
        return false;
    }
    m_index = (m_index + 1) % m_urls.size();
    m_current = m_urls[m_index];
    return true;
}

int UrlList::Delete(const std::string& url) {
    const auto found = std::find(m_urls.begin(), m_urls.end(), url);
    if (found == m_urls.end()) {
        return -1;
    }
    const auto position = static_cast<size_t>(found - m_urls.begin());
    m_urls.erase(found);
    if (position < m_index) {
        --m_index;
    }
    return static_cast<int>(position);
}

}  // namespace vexp2p
