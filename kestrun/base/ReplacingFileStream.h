#pragma once
// TReplacingFileStream: a host file written whole and anew. The bytes go to
// a temporary file beside the target; Commit flushes them to the disk and
// renames the temporary file onto the target in one step. Until then the
// target keeps its old content (or stays absent): a failed write, a full
// disk or an exception leaves no truncated file, and the temporary file is
// removed when the stream goes without Commit.
//
// The temporary file is named ".<target name>.tmp-XXXXXX" (six random
// characters, the name cut where the whole would be too long) in the
// target's folder; only a kill between its making and the rename leaves it
// behind for good. When the rename fails, the temporary file is removed;
// when the folder refuses even that, the library keeps the file open, and
// the next replacement in the folder (the next save of the same file among
// them) removes it, or else the library's stop (RemoveLeftoverTemporaryFiles),
// while its name still leads to the file kept open: a file put under the
// name meanwhile cannot take its inode, and stays. At most 64 files are kept
// open so; one past that stays, as after a kill. A target that is a
// symbolic link keeps the link: the file it leads to is written, made where
// the link leads nowhere. Only regular files are replaced
// (common/FileReplacement.h holds the rules and the replacement itself).

#include "base/Stream.h"

#include <memory>
#include <string>

namespace file_replacement {
class TReplacement;
}

namespace kestrun {

class TReplacingFileStream : public TStream {
public:
    // EFCreateError "Cannot create file ..." when the temporary file cannot
    // be made (missing folder, a folder that lets no file be made or
    // renamed, a target that is a folder or no regular file).
    explicit TReplacingFileStream(const std::u16string& fileName);
    ~TReplacingFileStream() override;
    TReplacingFileStream(const TReplacingFileStream&) = delete;
    TReplacingFileStream& operator=(const TReplacingFileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    // EWriteError "Cannot write file ..." when the disk refuses the bytes.
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;
    // Gives the written bytes up: the temporary file goes, the target stays
    // as it was, and further writes fail.
    void Discard() noexcept;

    // Flushes the bytes to the disk and puts the file in the target's place;
    // EWriteError when that fails (the target then keeps its old content). A
    // failed rename is named as such: "Cannot write file "X". The temporary
    // file "T" could not be renamed onto it: Permission denied".
    void Commit();
    // Commit, but the file stays open: the descriptor of the file now in the
    // target's place goes to the caller, who closes it.
    int CommitKeepingHandle();

    // The temporary file's descriptor, for copies that the kernel makes.
    int Handle() const;

    const std::u16string& FileName() const { return m_fileName; }

private:
    std::u16string m_fileName;
    std::unique_ptr<file_replacement::TReplacement> m_file;
    int m_writeError = 0; // set once a write failed: no Commit then
};

// Removes the temporary files that failed renames left and that their
// folders would not let go then, where they let go now; a file that is no
// longer the one made (another file under its name) stays. The library's
// stop calls it once the held changes are saved.
void RemoveLeftoverTemporaryFiles() noexcept;

} // namespace kestrun
