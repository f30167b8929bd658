// Clang's thread-safety annotations, so that the compiler checks which lock guards which member
// (-Wthread-safety in the clang build). Other compilers see nothing. A class's mutex is a
// quay::Mutex (shared/mutex.h): libstdc++'s std::mutex carries no annotations.
//
//   GUARDED_BY(mu)      the member is read and written only with mu held
//   REQUIRES(mu)        the caller holds mu
//   EXCLUDES(mu)        the caller does not hold mu (the function takes it)
//   ACQUIRE / RELEASE   the function takes / lets go of the lock
#pragma once

#if defined(__clang__)
#define QUAY_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUAY_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QUAY_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QUAY_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUAY_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QUAY_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) QUAY_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) QUAY_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QUAY_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUAY_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QUAY_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) QUAY_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QUAY_THREAD_ANNOTATION(no_thread_safety_analysis)
