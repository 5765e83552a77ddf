#pragma once

#include <string>
#include <string_view>

#include "publiclib/Mutex.h"

namespace publiclib {

// A process-wide text that any thread may read or replace. It needs no initialiser at load and is never destroyed, so
// it is valid for as long as any thread runs.
class SharedText {
public:
    constexpr explicit SharedText(const char* initial) : m_initial(initial) {}
    SharedText(const SharedText&) = delete;
    SharedText& operator=(const SharedText&) = delete;

    SharedText& operator=(std::string_view text);
    std::string Get() const;

private:
    // One leaf lock serves all texts: they are short and rarely read.
    static LeafMutex& TextLock();

    const char* const m_initial;
    std::string* m_text GUARDED_BY(TextLock()) = nullptr;
};

}  // namespace publiclib
