#include "publiclib/SharedText.h"

#include "publiclib/Singleton.h"

namespace publiclib {
namespace {

// A singleton, because on Android a static mutex is destroyed at exit, and locking it after that aborts.
struct TextMutex : LeafMutex {};

}  // namespace

LeafMutex& SharedText::TextLock() {
    return *GetInstance<TextMutex>();
}

SharedText& SharedText::operator=(std::string_view text) {
    const LeafLocker lock(TextLock());
    if (m_text == nullptr) {
        m_text = new std::string(text);
    } else {
        m_text->assign(text);
    }
    return *this;
}

std::string SharedText::Get() const {
    const LeafLocker lock(TextLock());
    return m_text != nullptr ? *m_text : m_initial;
}

}  // namespace publiclib
