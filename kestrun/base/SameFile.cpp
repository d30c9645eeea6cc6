/*
 * Tells whether two names reach one file by comparing the device and inode stat reports.
 */
#include "base/SameFile.h"

#include "base/Text.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace kestrun {

namespace {

bool Identity(std::u16string_view name, struct stat& st)
{
    std::u16string path(name);
    std::replace(path.begin(), path.end(), u'\\', u'/');
    return !path.empty() && ::stat(ToOsPath(path).c_str(), &st) == 0;
}

} // namespace

bool SameExistingFile(std::u16string_view first, std::u16string_view second)
{
    struct stat a {};
    struct stat b {};
    // Both stats must succeed first: two missing names would leave zeroed structs that compare
    // equal.
    return Identity(first, a) && Identity(second, b) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace kestrun
