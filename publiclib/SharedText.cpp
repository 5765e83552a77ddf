#include "publiclib/SharedText.h"

#include <mutex>

#include "publiclib/Singleton.h"

namespace publiclib {
namespace {

// One leaf lock serves all texts: they are short and rarely read. A singleton, because on Android a static mutex is
// destroyed at exit, and locking it after that aborts.
struct TextMutex : std::mutex {};

}  // namespace

SharedText& SharedText::operator=(std::string_view text) {
    const std::lock_guard lock(*GetInstance<TextMutex>());
    if (m_text == nullptr) {
        m_text = new std::string(text);
    } else {
        m_text->assign(text);
    }
    return *this;
}

std::string SharedText::Get() const {
    const std::lock_guard lock(*GetInstance<TextMutex>());
    return m_text != nullptr ? *m_text : m_initial;
}

}  // namespace publiclib
