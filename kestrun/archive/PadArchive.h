#pragma once
// TPadArchive: the file system of one pad as an archive. Listing switches the
// pad to its configuration mode; reading copies a file through the transfer
// RAM in 4096-byte blocks into memory; a stream opened for writing holds the
// file in memory and writes it back, block by block, when it is flushed or
// released. With an admin key the pad is unlocked before each file step.
//
// The archive holds the pad shared: a pad unplugged while mounted makes the
// later steps fail with the pad's own error. A mounted archive (one that a
// shared owner holds) stays while one of its files is written back, also
// when the mount is taken away meanwhile.

#include "archive/Archive.h"
#include "archive/StreamEventProxy.h"
#include "padcom/PadCom.h"

namespace kestrun {

class TPadArchive : public TArchive {
public:
    static constexpr std::uint8_t kConfigurationMode = 7;
    static constexpr std::uint32_t kBlockSize = 4096;

    TPadArchive(TLoggerPtr logger, std::u16string adminKey, TSmartPointer<TPadCom> padCom);
    // Streams handed out before stay usable, but once the archive is gone
    // their flush raises EArchiveException "The pad archive of <file> is
    // unmounted: the file is not written" and their release writes nothing.
    ~TPadArchive() override;

    TArchiveItem ItemsRead(std::int32_t index) override;
    // The pad's file as the pad lists it now; EArchiveException "Could not
    // find <name>" when there is none.
    TArchiveItem ItemsRead(const std::u16string& name) override;
    std::int32_t GetItemCount() override { return static_cast<std::int32_t>(m_items.size()); }
    void Reload() override;
    TSmartPointer<TStream> OpenItem(std::int32_t index, std::uint8_t mode) override;
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override;
    void DeleteItem(std::int32_t index) override;
    void DeleteItem(const std::u16string& name) override;
    // The pad finds a file by its name in any ASCII letter case.
    TItemIdentity ItemIdentity(const std::u16string& name) override;
    // A file made anew (a zip created on it): a missing one is written
    // holding `whenMissing` at once, as a host file is; one that is there
    // keeps its content until the stream is written back.
    TSmartPointer<TStream> OpenItemToReplace(const std::u16string& name,
                                             const std::vector<std::uint8_t>& whenMissing) override;
    // A write refused before the pad opened the file (no room, a stopped or
    // failed command whose stream was given up) left the file as it was: it
    // stays. A write that failed once the pad's open for writing had emptied
    // the file left a part of it, which is deleted. Never raises.
    void DropWrittenItem(const std::u16string& name) noexcept override;

private:
    class THandler;
    class TFileData;

    const TArchiveItem& ItemAt(std::int32_t index) const;
    void UnlockPad();
    std::vector<std::uint8_t> ReadFile(const std::u16string& name);
    void WriteFile(const std::u16string& name, TStream& content);
    void OnProxyDestroy(TStreamEventProxy& proxy);

    TSmartPointer<THandler> m_streamEventHandler;
    TArchiveItemArray m_items;
    TSmartPointer<TPadCom> m_padCom;
    std::u16string m_adminKey;
    // The files whose last write failed after the pad had opened them for
    // writing: they hold a part.
    std::vector<std::u16string> m_partFiles;
};

} // namespace kestrun
