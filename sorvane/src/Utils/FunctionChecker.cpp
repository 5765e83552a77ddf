/*
 * Logs one line when the object is constructed and one when it is destroyed, both with the same
 * number, so that the lines of nested or concurrent calls can be paired.
 */
#include "Utils/FunctionChecker.h"

#include <atomic>

#include "Utils/Logger.h"
#include "publiclib/Tick.h"

namespace vexp2p {
namespace {

std::atomic<int> g_nextNumber = 0;

}  // namespace

FunctionChecker::FunctionChecker(const char* name)
    : m_name(name), m_number(g_nextNumber++), m_startTime(publiclib::Tick::GetUpTimeMS()) {
    LOG_INFO("FunctionChecker(%d), %s call", m_number, m_name);
}

FunctionChecker::~FunctionChecker() {
    LOG_INFO("FunctionChecker(%d), %s exit, elapse %d ms", m_number, m_name, publiclib::Tick::ElapsedMS(m_startTime));
}

}  // namespace vexp2p
