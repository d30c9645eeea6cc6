#pragma once
// Loading a shared library by its bare file name the way the loader would
// for libkestrun.so itself: LD_LIBRARY_PATH, our RUNPATH ($ORIGIN, so the
// folder of libkestrun.so), the system folders.

#include <string>

namespace kestrun {

// dlopen(name, RTLD_NOW | RTLD_LOCAL); a bare name that the loader misses is
// tried in each folder of this module's search path. Null when not found.
void* OpenLibraryByName(const std::string& name);

} // namespace kestrun
