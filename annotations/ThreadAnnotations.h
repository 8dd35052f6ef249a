// Lock annotations checked by Clang's thread-safety analysis
// (-Wthread-safety); they expand to nothing on other compilers. Header-only
// and including nothing, so every library of the tree may use it.
//
//   Mutex m_lock;
//   int m_count GUARDED_BY(m_lock) = 0;
//   void Bump() REQUIRES(m_lock);
#pragma once

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_AFTER(...) THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) THREAD_ANNOTATION(assert_shared_capability(x))
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

// A capability held by being a given thread, not by locking: state that
// only one thread may touch is GUARDED_BY its role, functions meant for that
// thread say REQUIRES(role), and the thread's entry point asserts the role.
// Code elsewhere that may read the state without a lock (knowing it can see
// it mid-change) asserts the role shared, which allows reads and no writes.
class CAPABILITY("role") ThreadRole {
public:
    // The caller runs on the role's thread, or no such thread is running.
    void Assert() const ASSERT_CAPABILITY(this) {}
    // The caller only reads the role's state and copes with a torn view.
    void AssertReadOnly() const ASSERT_SHARED_CAPABILITY(this) {}
};
