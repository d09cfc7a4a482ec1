// Lock annotations for Clang's thread-safety analysis (-Wthread-safety): what a lock protects and which
// functions expect it held, checked at compile time by tools/check-thread-safety.sh. Under g++ and mingw they
// expand to nothing.
//
//   plat::Mutex m_;
//   int count_ GUARDED_BY(m_);             // read and written only with m_ held
//   Buffer* buf_ PT_GUARDED_BY(m_);        // the pointer is free, what it points at needs m_
//   void Grow() REQUIRES(m_);              // the caller holds m_
//   void Reset() EXCLUDES(m_);             // takes m_ itself: the caller must not hold it
//
// The lock types that carry the capability are in platform/locks.h. A field whose rule no attribute can say
// (handed between threads by an event, owned by one thread by convention) gets a comment naming its rule.
#pragma once

#if defined(__clang__) && !defined(SWIG)
#define LVX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LVX_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks (capabilities) named `x` in the diagnostics ("mutex", "role").
#define CAPABILITY(x) LVX_THREAD_ANNOTATION(capability(x))
// On a class: an RAII object that holds a capability from its construction to its destruction.
#define SCOPED_CAPABILITY LVX_THREAD_ANNOTATION(scoped_lockable)

// On a field or variable: read or written only while the capability is held (reads: held shared at least).
#define GUARDED_BY(x) LVX_THREAD_ANNOTATION(guarded_by(x))
// On a pointer: the object pointed at is read or written only while the capability is held.
#define PT_GUARDED_BY(x) LVX_THREAD_ANNOTATION(pt_guarded_by(x))

// On a lock field: the order in which locks are taken (checked with -Wthread-safety-beta only).
#define ACQUIRED_BEFORE(...) LVX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) LVX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On a function: the caller must hold the capabilities (exclusively, or at least shared).
#define REQUIRES(...) LVX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) LVX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))

// On a function: it takes the capabilities and returns holding them (no argument on a lock's own member:
// the lock itself).
#define ACQUIRE(...) LVX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) LVX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// On a function: it releases capabilities the caller held.
#define RELEASE(...) LVX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) LVX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) LVX_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// On a function: it takes the capabilities when it returns the first argument (true or false).
#define TRY_ACQUIRE(...) LVX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) LVX_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))

// On a function: the caller must not hold the capabilities (the function takes them itself).
#define EXCLUDES(...) LVX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it checks at run time (or knows) that the calling thread holds the capability, and from
// there on the analysis takes it as held.
#define ASSERT_CAPABILITY(x) LVX_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) LVX_THREAD_ANNOTATION(assert_shared_capability(x))

// On a function: it returns a reference to the capability named (a getter of a lock).
#define RETURN_CAPABILITY(x) LVX_THREAD_ANNOTATION(lock_returned(x))

// On a function: the analysis skips its body. Only where a comment says why the rule holds without it.
#define NO_THREAD_SAFETY_ANALYSIS LVX_THREAD_ANNOTATION(no_thread_safety_analysis)
