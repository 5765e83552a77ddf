#pragma once

#include <cstdint>

namespace vexp2p {

// Logs the entry and the exit of an exported call, with a running number and the time it took.
class FunctionChecker {
public:
    // `name` must outlive the object.
    explicit FunctionChecker(const char* name);
    ~FunctionChecker();
    FunctionChecker(const FunctionChecker&) = delete;
    FunctionChecker& operator=(const FunctionChecker&) = delete;

private:
    const char* const m_name;
    const int m_number;
    const uint64_t m_startTime;
};

}  // namespace vexp2p
