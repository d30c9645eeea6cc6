#pragma once
// Writers that hold changes to a host file and write them later (a mounted
// zip, the ps writer) register here while they hold some. Whatever opens a
// host file by another route (TFileStream, TReplacingFileStream) first has
// the changes held for that file saved, so that a reader, a copy or a
// second writer finds them in the file. The library saves every holder's
// changes when a script call returns and when it stops.

#include <sys/types.h>

#include <string>

namespace kestrun {

class TLogger;

class IHeldFileChanges {
public:
    virtual ~IHeldFileChanges() = default;
    // True when the held changes are for the file of that device and inode.
    virtual bool HoldsChangesFor(dev_t device, ino_t inode) const = 0;
    // Writes the held changes into the file; raises when that fails (the
    // holder then holds nothing any more).
    virtual void SaveHeldChanges() = 0;
};

// A holder registers once it holds changes and unregisters before it saves
// them or goes.
void RegisterHeldFileChanges(IHeldFileChanges& holder);
void UnregisterHeldFileChanges(IHeldFileChanges& holder) noexcept;

// Saves the changes held for the file that `osPath` leads to; raises what
// a save raises. Nothing when no holder holds changes for it.
void SaveHeldChangesOfFile(const std::string& osPath);

// True while any holder holds changes: a cheap look before a lock is taken
// for SaveAllHeldFileChanges.
bool AnyHeldFileChanges() noexcept;

// Saves every holder's changes. The first failure is raised once every
// holder has been tried; the ones after it go to `logger` as "ERROR: ..."
// lines when one is given.
void SaveAllHeldFileChanges(TLogger* logger = nullptr);

} // namespace kestrun
