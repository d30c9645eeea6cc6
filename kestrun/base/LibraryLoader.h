#pragma once
// Loading a shared library by its bare file name the way the loader would
// for libkestrun.so itself: LD_LIBRARY_PATH, our RUNPATH ($ORIGIN, so the
// folder of libkestrun.so), the system folders.

#include <string>

namespace kestrun {

// dlopen(name, RTLD_NOW | RTLD_LOCAL); a bare name that the loader misses is
// tried in each folder of this module's search path. Null when not found.
void* OpenLibraryByName(const std::string& name);

// Called after OpenLibraryByName loaded a library that was not loaded
// before (its static objects made), on the thread that loaded it. The
// library's start sets it to register its stop at the process's exit
// again: exit handlers run in the reverse order of their making, and the
// stop must run while the new library still stands.
void SetLibraryLoadedCallBack(void (*callback)());

} // namespace kestrun
