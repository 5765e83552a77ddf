// Which cache and which scheduler a task of each type gets.
#pragma once

#include <memory>

#include "Task/Cdn/TaskParams.h"
#include "Task/Scheduler/IScheduler.h"

namespace vexp2p {

// Null for a type that TaskType does not name.
std::unique_ptr<CacheManager> CreateCacheManager(const TaskParams& params);

// `cache` is what CreateCacheManager made of the same `params`, and must outlive the scheduler. Any thread.
std::unique_ptr<IScheduler> CreateScheduler(const TaskParams& params, CacheManager& cache);

}  // namespace vexp2p
