/*
 * Presents the files on a pad as an archive, with all transfers going through one TPadCom. Reading
 * copies the whole file into memory. Opening for writing returns a memory-backed proxy tagged with
 * its file name, and the pad is written only when that proxy is destroyed, through the shared
 * handler back into WriteFile. The listing in m_items is a snapshot that Reload replaces, so an
 * index is meaningful only until the next Reload. Names of files whose write broke off are kept in
 * m_partFiles, which lets DropWrittenItem delete just those.
 */
#include "archive/PadArchive.h"

#include "base/MyTools.h"
#include "base/StopWatch.h"
#include "base/Text.h"
#include "padcom/QelPadComTexts.h"

#include "ShownText.h"

#include <algorithm>

namespace kestrun {

namespace {

constexpr std::uint8_t kSuccess = 0;
// WriteFile accepts this from its closing call, so that a file already closed does not hide the
// failure that came before.
constexpr std::uint8_t kFileNotOpen = 31;
constexpr std::uint8_t kFileReadFailed = 34; // the regular end of a file
constexpr char16_t kReadMode = u'r';         // 114
constexpr char16_t kWriteMode = u'w';        // 119

// Turns a result code into an exception; `what` is put directly before the code's text, so it has
// to end with its own separator.
void Check(std::uint8_t result, const std::u16string& what)
{
    if (result != kSuccess) throw EArchiveException(what + RetvalToText(result));
}

// The pad would cut a longer name to its 20 bytes, and a character above
// U+00FF to its low byte, so that two names reach one file: such a name is
// refused before anything goes to the pad.
void CheckName(const std::u16string& name)
{
    if (!TPadCom::FileNameFits(name)) throw EArchiveException(TPadCom::FileNameUnfitText(name));
}

} // namespace

// Travels with a proxy and tells the handler, at destruction time, which file the content belongs
// to. The name is a copy, as the caller's string may be gone by then.
class TPadArchive::TFileData : public TStreamEventProxy::TStreamEventData {
public:
    explicit TFileData(std::u16string fileName) : m_fileName(std::move(fileName)) {}
    const std::u16string& FileName() const { return m_fileName; }

private:
    std::u16string m_fileName;
};

// The archive's one handler, shared with every proxy it hands out; the
// archive clears it when it goes.
class TPadArchive::THandler : public TStreamEventProxy::TStreamEventHandler {
public:
    explicit THandler(TPadArchive* archive) : m_padArchive(archive) {}
    // A file whose archive is gone cannot be written: its flush raises
    // (its release logs the failure), rather than writing nowhere. The write
    // logs, and a script that the host's logging callback runs meanwhile may
    // unmount the archive: a mounted archive (held shared by the mount) is
    // held for the write, and goes when the write ends.
    void OnDestroy(TStreamEventProxy& proxy) override
    {
        if (m_padArchive) {
            // The lock gives null when no shared_ptr owns the archive; the write then goes ahead
            // without the extra hold. As a local, `held` is released only after OnProxyDestroy has
            // returned or thrown.
            const std::shared_ptr<TArchive> held = m_padArchive->weak_from_this().lock();
            return m_padArchive->OnProxyDestroy(proxy);
        }
        const auto* data = dynamic_cast<const TFileData*>(proxy.EventData().Get());
        if (data)
            throw EArchiveException(u"The pad archive of " + data->FileName() +
                                    u" is unmounted: the file is not written");
    }
    void Clear() { m_padArchive = nullptr; }

private:
    // Not owned; null once the archive is destroyed, which may be while proxies still share this
    // handler.
    TPadArchive* m_padArchive;
};

TPadArchive::TPadArchive(TLoggerPtr logger, std::u16string adminKey, TSmartPointer<TPadCom> padCom)
    : TArchive(std::move(logger)), m_padCom(std::move(padCom)), m_adminKey(std::move(adminKey))
{
    if (m_padCom.IsNull()) throw EArgumentException(u"a pad archive needs a pad");
    m_streamEventHandler = MakeSmart<THandler>(this);
    // Reads the listing at once, so creating the archive fails when the pad does not answer.
    Reload();
}

TPadArchive::~TPadArchive()
{
    // Proxies may outlive the archive; without this their handler would call into a destroyed
    // object.
    m_streamEventHandler->Clear();
}

const TArchiveItem& TPadArchive::ItemAt(std::int32_t index) const
{
    // With three items the indexes 0 to 2 pass; -1 and 3 raise. The signed check has to come
    // before the cast to size_t.
    if (index < 0 || index >= static_cast<std::int32_t>(m_items.size()))
        throw EArchiveException(u"index out of bounds: " + IntToStr(index));
    return m_items[static_cast<std::size_t>(index)];
}

TArchiveItem TPadArchive::ItemsRead(std::int32_t index)
{
    return ItemAt(index);
}

// The listing is read again first: the pad's files change under the mount
// (its own writes, another context's, the pad's).
TArchiveItem TPadArchive::ItemsRead(const std::u16string& name)
{
    CheckName(name);
    Reload();
    for (const TArchiveItem& item : m_items)
        if (SameText(item.Name, name)) return item;
    throw EArchiveException(u"Could not find " + shown_text::Shown(name));
}

void TPadArchive::Reload()
{
    // Emptied before the pad is asked, so a failed Reload leaves an empty listing and not an
    // outdated one.
    m_items.clear();
    Check(m_padCom->SetMode(kConfigurationMode), u"FPadCom.SetMode(CONFIGURATION) failed res = ");
    TFileDescriptionArray list;
    Check(m_padCom->GetDirectoryListing(list), u"FPadCom.GetDirectoryListing failed res = ");
    for (const TFileDescription& file : list)
        m_items.push_back({file.Name, static_cast<std::int64_t>(file.Size), TFileType::ftFile});
}

void TPadArchive::UnlockPad()
{
    // Without a key there is nothing to unlock with, and the operation simply goes on.
    if (m_adminKey.empty()) return;
    Check(m_padCom->Unlock(m_adminKey), u"Could not unlock the pad: ");
}

TSmartPointer<TStream> TPadArchive::OpenItem(std::int32_t index, std::uint8_t mode)
{
    // A copy, because ItemAt refers into m_items and a Reload would leave that reference dangling.
    const TArchiveItem item = ItemAt(index);
    if (item.FileType != TFileType::ftFile) throw EArchiveException(u"Can not open a directory");
    return OpenItem(item.Name, mode);
}

TSmartPointer<TStream> TPadArchive::OpenItem(const std::u16string& name, std::uint8_t mode)
{
    CheckName(name);
    TSmartPointer<TStreamEventProxy::TStreamEventHandler> handler = m_streamEventHandler;
    switch (mode) {
    case omRead:
        // A plain copy of the content: whatever is done to this stream, nothing goes back to the
        // pad.
        return MakeSmart<TMemoryStream>(ReadFile(name));
    case omWrite:
    case omReadWrite:
    case omCreate: {
        // omCreate starts empty and reads nothing. The other two load the old content first,
        // because the flush rewrites the whole file and would otherwise lose the bytes the caller
        // did not touch.
        auto proxy = mode == omCreate ? MakeSmart<TStreamEventProxy>(handler, Logger())
                                      : MakeSmart<TStreamEventProxy>(handler, ReadFile(name), Logger());
        // Without this tag OnProxyDestroy finds no file name and writes nothing.
        proxy->SetEventData(MakeSmart<TFileData>(name));
        return proxy;
    }
    default:
        throw Exception(u"TPadArchive.OpenItem: AMode is unknown: " + IntToStr(mode));
    }
}

void TPadArchive::DeleteItem(std::int32_t index)
{
    const TArchiveItem item = ItemAt(index);
    if (item.FileType != TFileType::ftFile) throw EArchiveException(u"Can not delete a directory");
    DeleteItem(item.Name);
}

void TPadArchive::DeleteItem(const std::u16string& name)
{
    CheckName(name);
    UnlockPad();
    // m_items stays as it is; the deletion shows after the next Reload.
    const std::uint8_t result = m_padCom->DeleteFile(name);
    if (result != kSuccess)
        throw EArchiveException(u"Could not delete " + shown_text::Shown(name) + u": " + RetvalToText(result));
}

TItemIdentity TPadArchive::ItemIdentity(const std::u16string& name)
{
    // Lower-cased to agree with the lookups, which ignore case: "A.TXT" and "a.txt" are one item.
    // The archive's address is part of the identity, so equal names on two archives stay apart.
    return {this, LowerCase(name)};
}

TSmartPointer<TStream> TPadArchive::OpenItemToReplace(const std::u16string& name,
                                                      const std::vector<std::uint8_t>& whenMissing)
{
    CheckName(name);
    Reload();
    const bool found = std::any_of(m_items.begin(), m_items.end(),
                                   [&name](const TArchiveItem& item) { return SameText(item.Name, name); });
    // A missing file is created right away with the given content, so it exists on the pad before
    // the proxy's own content arrives at its destruction.
    if (!found) {
        TMemoryStream content(whenMissing);
        WriteFile(name, content);
    }
    return OpenItem(name, omCreate);
}

std::vector<std::uint8_t> TPadArchive::ReadFile(const std::u16string& name)
{
    Logger()->PrintLn(u"Reading file: " + name + u"...");
    UnlockPad();
    Check(m_padCom->FileOpen(name, kReadMode), u"TPadArchive.ReadFile FileOpen failed res = ");
    std::vector<std::uint8_t> content;
    std::exception_ptr failure;
    try {
        std::uint8_t result;
        // CopyFileToTr and ReadFromTr together fetch one block. The loop ends at the first result
        // other than success, which for a complete file is kFileReadFailed.
        while ((result = m_padCom->CopyFileToTr(kBlockSize)) == kSuccess) {
            std::vector<std::uint8_t> buffer(kBlockSize + 1, 0);
            std::int32_t count = 0;
            Check(m_padCom->ReadFromTr(0, buffer, count), u"TPadArchive.ReadFile ReadFromTr failed res = ");
            // The count comes from the pad; clamping it to 0 up to kBlockSize + 1 keeps the insert
            // below within the buffer.
            count = std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(buffer.size()));
            content.insert(content.end(), buffer.begin(), buffer.begin() + count);
        }
        if (result != kFileReadFailed) Check(result, u"TPadArchive.ReadFile reading file failed res = ");
    } catch (...) {
        // Held back so that the file is closed before the exception leaves.
        failure = std::current_exception();
    }
    // The file is closed whatever happened; a failed close is the failure
    // reported.
    Check(m_padCom->FileClose(), u"TPadArchive.ReadFile FileClose failed res = ");
    if (failure) std::rethrow_exception(failure);
    return content;
}

void TPadArchive::WriteFile(const std::u16string& name, TStream& content)
{
    Logger()->PrintLn(u"Writing file: " + name + u"...");
    CheckName(name);
    // The open for writing empties the old file: a write that cannot fit is
    // refused before it, so the old content stays.
    std::uint64_t room = 0;
    Check(m_padCom->GetRoomForFile(name, room), u"TPadArchive.WriteFile GetFreeFsSpace failed res = ");
    // An empty content skips the check, and testing size > 0 first keeps the cast to unsigned
    // valid. With room for 4096 bytes, 4096 pass and 4097 are refused.
    if (const std::int64_t size = content.Size(); size > 0 && static_cast<std::uint64_t>(size) > room)
        throw EArchiveException(name + u" needs " + IntToStr(size) + u" bytes, the pad has room for " +
                                UIntToStr(room));
    UnlockPad();
    Check(m_padCom->FileOpen(name, kWriteMode), u"TPadArchive.WriteFile FileOpen failed res = ");
    // From here on the old content is gone: a failure leaves a part.
    const auto part = std::find_if(m_partFiles.begin(), m_partFiles.end(),
                                   [&name](const std::u16string& file) { return SameText(file, name); });
    // Recorded before the first byte is sent and once per name, ignoring case, so a repeated
    // failure adds no second entry.
    if (part == m_partFiles.end()) m_partFiles.push_back(name);
    std::exception_ptr failure;
    try {
        const std::int64_t size = content.Size();
        // Progress is due about once per percent: for 50000 bytes the step is 500. Below 100 bytes
        // the step is 0, so each block qualifies for a line.
        const std::int64_t step = size / 100;
        std::int64_t threshold = step;
        std::int64_t sent = 0;
        TStopWatch watch;
        watch.Start();
        std::vector<std::uint8_t> block(kBlockSize);
        content.SetPosition(0);
        for (std::int64_t n = content.Read(block.data(), kBlockSize); n > 0;
             n = content.Read(block.data(), kBlockSize)) {
            std::int32_t count = static_cast<std::int32_t>(n);
            Check(m_padCom->WriteToTr(0, TByteView(block.data(), static_cast<std::size_t>(n)), count),
                  u"TPadArchive.WriteFile WriteToTr failed res = ");
            // WriteToTr reports in `count` what it took; a short block would leave a gap in the
            // file, so it ends the transfer.
            if (count != n) throw EArchiveException(u"TPadArchive.WriteFile not enough bytes written");
            // Unlocked again for each block, not just once before the open, since a long transfer
            // consists of many separate pad calls.
            UnlockPad();
            Check(m_padCom->CopyTrToFile(static_cast<std::uint32_t>(n)),
                  u"TPadArchive.WriteFile CopyTrToFile failed res = ");
            sent += n;
            if (threshold < sent) {
                const std::int64_t elapsed = watch.GetTime();
                // Guards the division by the elapsed time: a first block sent within the same
                // millisecond prints nothing.
                if (elapsed > 0) {
                    // The time is in milliseconds, hence the factor 1000. With 3000 of 9000 bytes
                    // sent in 1500 ms the rate is 2000 bytes per second, the ETA 6000 / 2000 = 3 s
                    // and the share 33%.
                    const std::int64_t rate = sent * 1000 / elapsed;
                    const std::int64_t eta = rate > 0 ? (size - sent) / rate : 0;
                    Logger()->PrintLn(IntToStr(sent * 100 / size) + u"% " + IntToStr(sent) + u" bytes sent: " +
                                      IntToStr(elapsed) + u"ms = " + IntToStr(rate) + u" Bps ETA: " + IntToStr(eta) +
                                      u"s");
                }
                // Moves by one step per block, not up to `sent`, so when blocks are larger than a
                // step a line is due after every block.
                threshold += step;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        UnlockPad();
    } catch (...) {
        // An earlier failure is the cause and is kept; the unlock error counts only when there was
        // none.
        if (!failure) failure = std::current_exception();
    }
    const std::uint8_t closed = m_padCom->FileClose();
    // Any other close error is reported at once and takes the place of a failure held from the
    // transfer.
    if (closed != kSuccess && closed != kFileNotOpen)
        throw EArchiveException(u"TPadArchive.WriteFile FileClose failed res = " + RetvalToText(closed));
    if (failure) std::rethrow_exception(failure);
    // Reached only after a full transfer and an accepted close, so a name that stays in
    // m_partFiles marks a file whose write broke off after the open.
    std::erase_if(m_partFiles, [&name](const std::u16string& file) { return SameText(file, name); });
}

void TPadArchive::DropWrittenItem(const std::u16string& name) noexcept
{
    try {
        const auto part = std::find_if(m_partFiles.begin(), m_partFiles.end(),
                                       [&name](const std::u16string& file) { return SameText(file, name); });
        // A file not recorded as a part is left alone. This covers a write refused for lack of
        // room, where the old content is still whole.
        if (part == m_partFiles.end()) return;
        // Forgotten before the delete is tried, so a failed delete is not repeated by a later
        // call. The exception is swallowed below, as this method must not throw.
        m_partFiles.erase(part);
        DeleteItem(name);
    } catch (...) {
    }
}

void TPadArchive::OnProxyDestroy(TStreamEventProxy& proxy)
{
    const auto* data = dynamic_cast<const TFileData*>(proxy.EventData().Get());
    // A proxy without this archive's own tag names no file, so there is nothing to write.
    if (!data) return;
    proxy.SetPosition(0);
    // Errors are not caught here; they pass through the handler to the proxy that is being
    // flushed.
    WriteFile(data->FileName(), proxy);
}

} // namespace kestrun
