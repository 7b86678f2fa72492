#pragma once

// Runs a function when the binary that calls this is unloaded (dlclose) or,
// for the main program, at exit, in reverse order of registration like
// atexit. Bound to this binary explicitly: a plain atexit may be interposed
// by a runtime (ThreadSanitizer does) that runs the function at process exit
// instead, after the library's code is already unmapped.

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso);
extern "C" void* __dso_handle;

inline int AtUnload(void (*function)()) noexcept
{
    return __cxa_atexit([](void* f) { reinterpret_cast<void (*)()>(f)(); }, reinterpret_cast<void*>(function),
                        &__dso_handle);
}
