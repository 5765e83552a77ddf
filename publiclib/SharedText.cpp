#include "publiclib/SharedText.h"

#include <mutex>

namespace publiclib {
namespace {

// One leaf lock serves all texts: they are short and rarely read.
constinit std::mutex g_textMutex;

}  // namespace

SharedText& SharedText::operator=(std::string_view text) {
    const std::lock_guard lock(g_textMutex);
    if (m_text == nullptr) {
        m_text = new std::string(text);
    } else {
        m_text->assign(text);
    }
    return *this;
}

std::string SharedText::Get() const {
    const std::lock_guard lock(g_textMutex);
    return m_text != nullptr ? *m_text : m_initial;
}

}  // namespace publiclib
