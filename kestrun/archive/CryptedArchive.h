#pragma once
// TCryptedArchive: an archive in front of another archive, its client, that
// passes every opened item through AES-256: a client holding encrypted items
// is read decrypted and written encrypted, a client holding plain items the
// other way round. A name "item:phrase" adds a pass phrase: its 32-byte digest
// follows the content inside the encryption, and reading checks it. A name or
// phrase holding a blank, a quote or a further ":" is refused before the
// client opens anything.
//
// Opened items are buffered whole: a read item is decrypted into memory at
// opening, a written one goes into the chain at each explicit flush (content,
// phrase digest, then the client's item stream), through a chain made for
// that flush, so that an item written more than once (a zip on it that saves
// again) takes every save, a sealed one too. The release writes nothing.
// Being held in memory, an item is bounded like every item held in memory
// (base/HeldItemBound.h): a client item past the bound is refused before it
// is read, a write past it before it is buffered, with an EArchiveException
// "The encrypted item "name" of N bytes passes the bound ...".

#include "archive/Archive.h"
#include "archive/BufferedStream.h"
#include "crypto/CryptStream.h"

namespace kestrun {

class TCryptedArchive : public TArchive {
public:
    // The caller keeps `clientArchive` alive while this archive lives.
    TCryptedArchive(TLoggerPtr logger, bool clientIsEncrypted, TSmartPointer<TCryptKey> key,
                    TSmartPointer<TCryptFactory> factory, bool transparentMode, TArchive* clientArchive);

    TArchiveItem ItemsRead(std::int32_t index) override;
    // The client's item of the name without its phrase; with a phrase its
    // size leaves out the 32 bytes of the phrase's digest.
    TArchiveItem ItemsRead(const std::u16string& name) override;
    std::int32_t GetItemCount() override;
    void Reload() override;
    TSmartPointer<TStream> OpenItem(std::int32_t index, std::uint8_t mode) override;
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override;
    // An item written whole: the client's item made by its CreateItem, so
    // that a client file keeps its old content until the flush.
    TSmartPointer<TStream> CreateItem(const std::u16string& name) override;
    // An item made anew (a zip created on it). On the folder archive the
    // host file stays as it is until the first save, and each save writes
    // the whole encrypted file beside it and renames it into place, so that
    // a kill, a full disk or a file size limit leaves the old file or the
    // new one whole; a missing file is made holding `whenMissing`
    // encrypted at once, and a folder, FIFO or device there is refused
    // (EFCreateError "Cannot create file ..."). On another client the item
    // opens in mode create (a zip item keeps its content until the save).
    TSmartPointer<TStream> OpenItemToReplace(const std::u16string& name,
                                             const std::vector<std::uint8_t>& whenMissing) override;
    // The client drops the item ("name" of "name:phrase").
    void DropWrittenItem(const std::u16string& name) noexcept override;
    // The client's host file of the item ("name" of "name:phrase").
    std::u16string HostFileName(const std::u16string& name) override;
    // The client's item of the name without its phrase.
    TItemIdentity ItemIdentity(const std::u16string& name) override;
    // The client's stamp of the item of the name without its phrase.
    std::string ItemStamp(const std::u16string& name) override;
    // Refused as the base refuses it ("Can not delete <name>"), the name
    // without its phrase.
    void DeleteItem(const std::u16string& name) override;
    using TArchive::DeleteItem;

    // The stream that encrypts or decrypts `clientStream` as the mode and the
    // client's kind say; mode read and write raises "TCryptedArchive.
    // CreateCryptoStream: readWrite is not supported!".
    TSmartPointer<TCryptStream> CreateCryptoStream(TSmartPointer<TStream> clientStream, std::uint8_t mode);

private:
    void CheckMode(std::uint8_t mode) const;
    // `item` names the item in the text that refuses it past the bound of
    // an item held in memory.
    TSmartPointer<TStream> OpenBuffered(TSmartPointer<TStream> clientStream, std::uint8_t mode,
                                        const std::u16string& phrase, std::u16string item);

    TArchive* m_clientArchive; // not owned
    TSmartPointer<TCryptFactory> m_cryptFactory;
    TSmartPointer<TCryptKey> m_cryptKey;
    bool m_transparentMode;
    bool m_clientIsEncrypted;
};

class TArchiveManager;

// Mounts an encrypted archive over the archive of srcPrefix, whose items are
// encrypted, under prefix; the source cannot be unmounted while it stands.
void MountCryptedArchive(TArchiveManager& manager, const TLoggerPtr& logger, const std::u16string& prefix,
                         const std::u16string& srcPrefix, TSmartPointer<TCryptKey> key,
                         TSmartPointer<TCryptFactory> factory);

} // namespace kestrun
