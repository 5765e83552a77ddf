#pragma once

// Lock contracts that clang checks with -Wthread-safety; other compilers see nothing. A member marked GUARDED_BY(lock)
// may be touched only with that lock held, a function marked REQUIRES(lock) is called with it held, and one marked
// EXCLUDES(lock) takes it itself. Where no annotation can say the rule, the lock's AssertHeld says it at run time.

#if defined(__clang__)
#define DVX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define DVX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) DVX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY DVX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) DVX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) DVX_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) DVX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) DVX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) DVX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DVX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) DVX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) DVX_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) DVX_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS DVX_THREAD_ANNOTATION(no_thread_safety_analysis)
