#pragma once
// TArchive: the interface of an item store. Items (files and folders) are
// listed by index, looked up by name and opened as byte streams in an open
// mode; stores with folders can also be browsed. Every archive kind derives
// from it; what a kind does not support raises the base texts below.

#include "base/Exceptions.h"
#include "base/Logger.h"
#include "base/MyTools.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"
#include "base/Text.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrun {

KESTRUN_DECLARE_EXCEPTION(EArchiveException, Exception);
KESTRUN_DECLARE_EXCEPTION(EArchiveManagerException, Exception);

// A zip refused while its save is under way ("is being saved": a call from
// the logging callback of the save's progress). Whether an item exists has
// no answer then, so ItemExists lets it through. Hosts see an
// EArchiveException.
class EZipBeingSaved : public EArchiveException {
public:
    using EArchiveException::EArchiveException;
    std::unique_ptr<Exception> Clone() const override { return std::make_unique<EZipBeingSaved>(*this); }
    [[noreturn]] void Rethrow() const override { throw *this; }
};

// `mode` when it is an open mode (omRead ... omCreate); for another, the one
// refusal of every opener, each with its own kind of exception: TError
// "p_mode is unknown: <mode>".
template <class TError>
std::uint8_t CheckedOpenMode(std::uint8_t mode)
{
    if (mode > omCreate) throw TError(u"p_mode is unknown: " + UIntToStr(mode));
    return mode;
}

enum class TFileType : std::uint8_t { ftUnknown = 0, ftFile = 1, ftDirectory = 2 };

// "file", "directory" or "unknown".
std::u16string FileTypeToText(TFileType fileType);

struct TArchiveItem {
    std::u16string Name;
    std::int64_t Size = 0;
    TFileType FileType = TFileType::ftUnknown;
};
using TArchiveItemArray = std::vector<TArchiveItem>;

class TArchive;

// An item as its archive finds it, for telling two names of one item.
struct TItemIdentity {
    const TArchive* archive = nullptr;
    std::u16string key;
    // The archive's look-up finds no item of the name (only a zip tells):
    // `key` is then the form by which the item a write of the name makes
    // would be found.
    bool missing = false;
    bool operator==(const TItemIdentity&) const = default;
};

// A mounted archive is held shared by its mount; a call of its own that
// reaches code which may take the mount away (the log reaches the host's
// callback) holds it through weak_from_this.
class TArchive : public std::enable_shared_from_this<TArchive> {
public:
    // An archive needs a logger: a null one raises EAssertionFailed.
    explicit TArchive(TLoggerPtr logger);
    virtual ~TArchive() = default;
    TArchive(const TArchive&) = delete;
    TArchive& operator=(const TArchive&) = delete;

    const TLoggerPtr& Logger() const { return m_logger; }

    virtual TArchiveItem ItemsRead(std::int32_t index) = 0;
    virtual TArchiveItem ItemsRead(const std::u16string& name) = 0;
    virtual std::int32_t GetItemCount() = 0;
    std::int32_t ItemCount() { return GetItemCount(); }

    // Base: EArchiveException "Can not read the current directory".
    virtual std::u16string GetCurrentDirectory();
    // Base: EArchiveException "Can not write the current directory".
    virtual void SetCurrentDirectory(const std::u16string& value);

    virtual void Reload() = 0;

    // A new stream that belongs to the caller; `mode` is an open mode (omRead ... omCreate).
    virtual TSmartPointer<TStream> OpenItem(std::int32_t index, std::uint8_t mode) = 0;
    virtual TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) = 0;
    // A new stream for an item written whole, as mode create opens it. The
    // item takes the written bytes only at the flush (FlushWriteBack, which
    // raises when that fails): until then it keeps its old content, and a
    // stream let go without a flush, or discarded (DropHalfWrittenItem),
    // leaves it as it was. The base opens the item in mode create; a host
    // file is written beside its place and renamed onto it at the flush
    // (base/ReplacingFileStream.h), so that even a kill leaves the old file
    // or the new one.
    virtual TSmartPointer<TStream> CreateItem(const std::u16string& name);
    // True when the item opens for reading; an opening refused because a
    // zip is being saved raises that (EZipBeingSaved). The file system
    // archive looks at a host file as it is, without saving changes held
    // for it.
    virtual bool ItemExists(const std::u16string& name);
    // Opens an item whose content is replaced whole later (a zip made
    // anew), for reading and writing. The base opens it in mode create,
    // which empties it at once; the file system archive leaves a host file
    // as it is, and makes a missing one holding `whenMissing` (written
    // beside it and renamed into place), so that the file is never found
    // half made; a folder, FIFO or device there is refused as a file made
    // anew refuses it (EFCreateError "Cannot create file ...").
    virtual TSmartPointer<TStream> OpenItemToReplace(const std::u16string& name,
                                                     const std::vector<std::uint8_t>& whenMissing);

    // Base: EArchiveException "Can not delete <index>".
    virtual void DeleteItem(std::int32_t index);
    // Base: EArchiveException "Can not delete <name>".
    virtual void DeleteItem(const std::u16string& name);
    // Base: EArchiveException "Can not check the directory: <name>".
    virtual bool DirectoryExists(const std::u16string& name);
    // Base: EArchiveException "Can not create any directory".
    virtual void CreateFolder(const std::u16string& path);
    // Base: EArchiveException "Can not change the current directory".
    virtual void ChangeDirectory(const std::u16string& path);
    // The host file that the name stands for, so that two names of one file
    // can be told; empty (the base) when the archive keeps no host files.
    virtual std::u16string HostFileName(const std::u16string& name);
    // The item a name reaches as the archive's own look-up finds it: two
    // names of one item give equal identities. The base: this archive and
    // the name as it stands; an archive whose look-up is looser (a zip
    // ignores case) or that hands names on (a mount manager, an encrypted
    // archive) says so.
    virtual TItemIdentity ItemIdentity(const std::u16string& name);
    // What the item the name reaches holds now, as far as the archive can
    // tell without reading it: two answers differ when it may have changed
    // between them by another way than a write through this archive (the
    // zip it lies in read its file again after another program's change or
    // the library's own replacement of it). Empty (the base) when the
    // archive cannot tell.
    virtual std::string ItemStamp(const std::u16string& name);
    // Removes what a stopped or failed write left of the item, once its
    // stream is gone: the base deletes it, and drops the failure of an
    // archive that cannot delete (its streams wrote nothing back). Never
    // raises.
    virtual void DropWrittenItem(const std::u16string& name) noexcept;

private:
    TLoggerPtr m_logger;
};

// Releases the stream of an item being written (made by CreateItem) without
// writing back what it holds (a zip item, an encrypted item, a host file),
// then drops what the opening left of the item (DropWrittenItem), so that a
// stopped or failed command leaves no half-written item behind, and an item
// that existed before keeps its content where the archive can keep it.
void DropHalfWrittenItem(TArchive& archive, const std::u16string& name, TSmartPointer<TStream>& stream);

// A command that reads the item `source` and writes the item `destination`
// calls this before it changes anything: the same name, two names the
// archive's look-up takes for one item (ItemIdentity: "z://a.txt" and
// "z://A.TXT" in a zip), or two names of one host file (HostFileName: "x",
// "./x", "file://x", a link to it, a hard link), raise EFCreateError "Cannot create file "<destination>". It is the
// source file", since writing the destination would destroy the source.
void RefuseSourceAsDestination(TArchive& archive, const std::u16string& source, const std::u16string& destination);

} // namespace kestrun
