#pragma once
// Whether two file names lead to one file, for commands that must not write
// the file they read.

#include <string_view>

namespace kestrun {

// Both OS file names (UTF-8, "\" taken as "/") lead to one existing file:
// after links, "./", ".." and other spellings of one folder, and for two
// hard links of one file (the same device and inode). A name that leads to
// no file matches nothing.
bool SameExistingFile(std::u16string_view first, std::u16string_view second);

} // namespace kestrun
