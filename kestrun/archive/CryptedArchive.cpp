#include "archive/CryptedArchive.h"

#include "archive/ArchiveManager.h"
#include "archive/FileSystemArchive.h"
#include "archive/WriteBackStream.h"
#include "base/DelimitedText.h"
#include "base/HeldItemBound.h"
#include "base/MyTools.h"
#include "base/Text.h"
#include "crypto/SecureCryptoStream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace kestrun {

namespace {

// The buffered item of an encrypted archive read: decrypted whole into
// memory at the opening. Its release writes nothing.
class TCryptedItemStream : public TBufferedStream {
public:
    TCryptedItemStream(TSmartPointer<TStream> top, std::u16string item)
        : TBufferedStream(std::move(top), omRead, std::move(item))
    {
    }
};

// The chain that encrypts an item into a client stream: the crypt stream
// over it and, for an item with a phrase, the sealing stream on top.
struct TWriteChain {
    TSmartPointer<TStream> top;
    TSmartPointer<TSecureCryptoStream> secure;
};
using TWriteChainMaker = std::function<TWriteChain(TSmartPointer<TStream>)>;

// The buffered item of an encrypted archive written (modes write and
// create). Each explicit flush writes the whole content through a chain made
// for it, so that every save lands, a sealed item's too (its seal closes the
// chain): the content goes in, the phrase digest follows, and the client's
// item stream writes back, so a failure reaches the command that wrote.
// The client's item is either one stream opened with the item, written
// again from its start at each flush, or, for an item replaced whole (a
// host file), a new stream per flush that puts the file in place only once
// it is written whole. The release writes nothing back, here or in a client
// that holds its content (a zip item).
class TCryptedWriteStream : public THeldItemStream {
public:
    TCryptedWriteStream(TWriteChainMaker makeChain, TSmartPointer<TStream> client,
                        std::function<TSmartPointer<TStream>()> newClient, std::u16string item)
        : THeldItemStream(std::move(item)), m_makeChain(std::move(makeChain)), m_client(std::move(client)),
          m_newClient(std::move(newClient))
    {
        if (!m_client.IsNull()) m_startPosition = m_client->Position();
    }

    void FlushToDisk() override
    {
        // Given up, or nothing changed since the last flush (a zip on the
        // item that saved nothing new): nothing goes back.
        if (m_discarded || m_flushPerformed) return;
        TSmartPointer<TStream> client = m_newClient ? m_newClient() : m_client;
        client->SetPosition(m_startPosition);
        const TWriteChain chain = m_makeChain(client);
        if (GetSize() > 0) chain.top->WriteBuffer(Memory(), GetSize());
        // Sources that cannot change their size are only asked to when an
        // old tail is left.
        const std::int64_t end = m_startPosition + GetSize();
        if (chain.top->Size() > end) chain.top->SetSize(end);
        if (!chain.secure.IsNull()) chain.secure->Close();
        FlushWriteBack(*client);
        m_flushPerformed = true;
    }

    // The item's bytes as they are, for an item opened to write in place:
    // a flush before any change writes nothing.
    void Preload(const std::vector<std::uint8_t>& bytes)
    {
        WriteBuffer(bytes);
        SetPosition(0);
        m_flushPerformed = true;
    }

    // Neither this buffer nor the client's item (a zip item, a host file
    // written beside its place) is written back.
    void Discard() override
    {
        THeldItemStream::Discard();
        if (auto* client = dynamic_cast<IWriteBackStream*>(m_client.Get())) client->Discard();
    }

private:
    TWriteChainMaker m_makeChain;
    TSmartPointer<TStream> m_client;
    std::function<TSmartPointer<TStream>()> m_newClient;
    std::int64_t m_startPosition = 0;
};

// The chain of a written item. It holds the factory and the key, not the
// archive, which may go before a zip on the item saves. Writing into an
// encrypted client encrypts (`encrypt`), into a plain one decrypts.
TWriteChainMaker MakeWriteChain(TSmartPointer<TCryptFactory> factory, TSmartPointer<TCryptKey> key, bool encrypt,
                                std::uint8_t mode, std::u16string phrase)
{
    return [factory = std::move(factory), key = std::move(key), encrypt, mode,
            phrase = std::move(phrase)](TSmartPointer<TStream> client) {
        TSmartPointer<TCryptStream> crypt(encrypt ? factory->CreateEncryptionStream(std::move(client), key)
                                                  : factory->CreateDecryptionStream(std::move(client), key));
        TWriteChain chain;
        chain.top = crypt;
        if (!phrase.empty()) {
            chain.secure = MakeSmart<TSecureCryptoStream>(crypt, mode, phrase);
            chain.top = chain.secure;
        }
        return chain;
    };
}

// The pieces of "name:phrase" as the delimited-text split reads them: every
// method that takes a name splits it here, so that no route hands the
// client a name with its phrase still on. The
// split also separates at blanks and drops quotes, so a piece holding one of
// these, or a third piece, would silently name another item or seal with
// another phrase: such a name is refused. The phrase is not repeated in the
// text, which may reach a log.
std::vector<std::u16string> NameAndPhrase(const std::u16string& name)
{
    const std::size_t colon = name.find(u':');
    const std::u16string itemName = name.substr(0, colon);
    const auto unkept = [](std::u16string_view piece) {
        return std::any_of(piece.begin(), piece.end(), [](char16_t c) { return c <= u' ' || c == u'"'; });
    };
    const std::u16string why = u", which the split of \"name:phrase\" does not keep";
    if (unkept(itemName))
        throw EArchiveException(u"encrypted item name \"" + itemName + u"\" holds a blank or a quote" + why);
    if (colon == std::u16string::npos) return SplitDelimitedText(name, u':');
    const std::u16string_view phrase = std::u16string_view(name).substr(colon + 1);
    if (phrase.find(u':') != std::u16string_view::npos)
        throw EArchiveException(u"encrypted item \"" + itemName + u"\": its phrase holds a \":\"" + why);
    if (unkept(phrase))
        throw EArchiveException(u"encrypted item \"" + itemName + u"\": its phrase holds a blank or a quote" + why);
    return SplitDelimitedText(name, u':');
}

} // namespace

TCryptedArchive::TCryptedArchive(TLoggerPtr logger, bool clientIsEncrypted, TSmartPointer<TCryptKey> key,
                                 TSmartPointer<TCryptFactory> factory, bool transparentMode, TArchive* clientArchive)
    : TArchive(std::move(logger)), m_clientArchive(clientArchive), m_cryptFactory(std::move(factory)),
      m_cryptKey(std::move(key)), m_transparentMode(transparentMode), m_clientIsEncrypted(clientIsEncrypted)
{
    if (!m_clientArchive) throw EArgumentException(u"an encrypted archive needs a client archive");
    if (m_cryptFactory.IsNull() || m_cryptKey.IsNull())
        throw EArgumentException(u"an encrypted archive needs a key and a factory");
    Reload();
}

TArchiveItem TCryptedArchive::ItemsRead(std::int32_t index)
{
    return m_transparentMode ? m_clientArchive->ItemsRead(index) : TArchiveItem{};
}

// The client's item of the name without its phrase; through a name with a
// phrase its content without the 32 bytes of the phrase's digest, as a read
// under that name gives it.
TArchiveItem TCryptedArchive::ItemsRead(const std::u16string& name)
{
    const std::vector<std::u16string> pieces = NameAndPhrase(name);
    if (!m_transparentMode) return TArchiveItem{};
    TArchiveItem item = m_clientArchive->ItemsRead(pieces.empty() ? std::u16string() : pieces[0]);
    if (pieces.size() > 1 && !pieces[1].empty())
        item.Size = std::max<std::int64_t>(item.Size - TSecureCryptoStream::kTrailerSize, 0);
    return item;
}

std::int32_t TCryptedArchive::GetItemCount()
{
    return m_transparentMode ? m_clientArchive->ItemCount() : 0;
}

void TCryptedArchive::Reload()
{
    if (m_transparentMode) m_clientArchive->Reload();
}

void TCryptedArchive::CheckMode(std::uint8_t mode) const
{
    if (mode == omReadWrite || mode > omCreate)
        throw Exception(u"TCryptedArchive.CreateCryptoStream: " + OpenModeToStr(mode) + u" is not supported!");
}

TSmartPointer<TCryptStream> TCryptedArchive::CreateCryptoStream(TSmartPointer<TStream> clientStream, std::uint8_t mode)
{
    CheckMode(mode);
    // Reading an encrypted client decrypts; writing into it encrypts. A plain
    // client is the other way round.
    const bool decrypt = (mode == omRead) == m_clientIsEncrypted;
    std::unique_ptr<TCryptStream> stream =
        decrypt ? m_cryptFactory->CreateDecryptionStream(std::move(clientStream), m_cryptKey)
                : m_cryptFactory->CreateEncryptionStream(std::move(clientStream), m_cryptKey);
    return TSmartPointer<TCryptStream>(std::move(stream));
}

TSmartPointer<TStream> TCryptedArchive::OpenBuffered(TSmartPointer<TStream> clientStream, std::uint8_t mode,
                                                     const std::u16string& phrase, std::u16string item)
{
    if (mode != omRead)
        return MakeSmart<TCryptedWriteStream>(
            MakeWriteChain(m_cryptFactory, m_cryptKey, m_clientIsEncrypted, mode, phrase), clientStream, nullptr,
            std::move(item));
    // A read item is decrypted whole into memory, and a sealed one read
    // through once more for its seal: its size is judged before either.
    CheckHeldItemSize<EArchiveException>(item, clientStream->Size());
    TSmartPointer<TCryptStream> top = CreateCryptoStream(clientStream, mode);
    if (!phrase.empty()) top = MakeSmart<TSecureCryptoStream>(top, mode, phrase);
    return MakeSmart<TCryptedItemStream>(top, std::move(item));
}

TSmartPointer<TStream> TCryptedArchive::OpenItem(std::int32_t index, std::uint8_t mode)
{
    // The mode is judged before the client opens its item: a client that
    // writes back at release (a pad file) stays untouched.
    CheckMode(mode);
    return OpenBuffered(m_clientArchive->OpenItem(index, mode), mode, {}, u"The encrypted item " + IntToStr(index));
}

TSmartPointer<TStream> TCryptedArchive::OpenItem(const std::u16string& name, std::uint8_t mode)
{
    CheckMode(mode);
    const std::vector<std::u16string> pieces = NameAndPhrase(name);
    const std::u16string itemName = pieces.empty() ? std::u16string() : pieces[0];
    const std::u16string phrase = pieces.size() > 1 ? pieces[1] : std::u16string();
    const std::u16string item = u"The encrypted item \"" + itemName + u"\"";
    // Opened to write in place, an item that is there starts with its
    // content, read before the client opens it to write: released with
    // nothing written it stays as it was.
    std::vector<std::uint8_t> bytes;
    const bool inPlace = mode == omWrite && m_clientArchive->ItemExists(itemName);
    if (inPlace) bytes = OpenBuffered(m_clientArchive->OpenItem(itemName, omRead), omRead, phrase, item)->ReadAll();
    TSmartPointer<TStream> stream = OpenBuffered(m_clientArchive->OpenItem(itemName, mode), mode, phrase, item);
    if (inPlace) static_cast<TCryptedWriteStream&>(*stream).Preload(bytes);
    return stream;
}

TSmartPointer<TStream> TCryptedArchive::CreateItem(const std::u16string& name)
{
    const std::vector<std::u16string> pieces = NameAndPhrase(name);
    const std::u16string itemName = pieces.empty() ? std::u16string() : pieces[0];
    const std::u16string phrase = pieces.size() > 1 ? pieces[1] : std::u16string();
    return OpenBuffered(m_clientArchive->CreateItem(itemName), omCreate, phrase,
                        u"The encrypted item \"" + itemName + u"\"");
}

TSmartPointer<TStream> TCryptedArchive::OpenItemToReplace(const std::u16string& name,
                                                          const std::vector<std::uint8_t>& whenMissing)
{
    const std::vector<std::u16string> pieces = NameAndPhrase(name);
    const std::u16string itemName = pieces.empty() ? std::u16string() : pieces[0];
    const std::u16string phrase = pieces.size() > 1 ? pieces[1] : std::u16string();
    auto* folder = dynamic_cast<TFileSystemArchive*>(m_clientArchive);
    // An item of any other client (a zip item, a pad file) keeps its
    // content until the flush writes the new one; a missing one is made
    // holding `whenMissing` encrypted at once.
    if (!folder) {
        const bool missing = !m_clientArchive->ItemExists(itemName);
        TSmartPointer<TStream> stream = OpenItem(name, omCreate);
        if (missing) {
            stream->WriteBuffer(whenMissing);
            FlushWriteBack(*stream);
            stream->SetSize(0);
            stream->SetPosition(0);
        }
        return stream;
    }
    if (itemName.size() < 2) throw Exception(u"p_name is unknown: \"" + itemName + u"\"");
    // The file the name leads to now, whatever the current folder later.
    const std::u16string path = folder->ResolvePath(itemName);
    const TLoggerPtr logger = Logger();
    auto stream = MakeSmart<TCryptedWriteStream>(
        MakeWriteChain(m_cryptFactory, m_cryptKey, m_clientIsEncrypted, omCreate, phrase), TSmartPointer<TStream>(),
        [path, logger] { return CreateReplacingHostFile(path, logger.Get()); },
        u"The encrypted item \"" + itemName + u"\"");
    // A missing file is made holding `whenMissing` encrypted at once, and
    // something there that is no regular file is refused as a file made
    // anew refuses it, before anything else opens it.
    struct stat st {};
    const bool found = ::stat(ToOsPath(path).c_str(), &st) == 0;
    if ((!found && errno == ENOENT) || (found && !S_ISREG(st.st_mode))) {
        stream->WriteBuffer(whenMissing);
        stream->FlushToDisk();
        stream->SetSize(0);
    }
    stream->SetPosition(0);
    return stream;
}

std::u16string TCryptedArchive::HostFileName(const std::u16string& name)
{
    const std::vector<std::u16string> pieces = NameAndPhrase(name);
    return pieces.empty() ? std::u16string() : m_clientArchive->HostFileName(pieces[0]);
}

TItemIdentity TCryptedArchive::ItemIdentity(const std::u16string& name)
{
    const std::vector<std::u16string> pieces = NameAndPhrase(name);
    return m_clientArchive->ItemIdentity(pieces.empty() ? std::u16string() : pieces[0]);
}

std::string TCryptedArchive::ItemStamp(const std::u16string& name)
{
    const std::vector<std::u16string> pieces = NameAndPhrase(name);
    return m_clientArchive->ItemStamp(pieces.empty() ? std::u16string() : pieces[0]);
}

void TCryptedArchive::DropWrittenItem(const std::u16string& name) noexcept
{
    // The client holds the item under its name without the phrase.
    try {
        const std::vector<std::u16string> pieces = NameAndPhrase(name);
        m_clientArchive->DropWrittenItem(pieces.empty() ? std::u16string() : pieces[0]);
    } catch (...) {
    }
}

// Items are not deleted through the mount; the refusal names the item
// without its phrase.
void TCryptedArchive::DeleteItem(const std::u16string& name)
{
    const std::vector<std::u16string> pieces = NameAndPhrase(name);
    TArchive::DeleteItem(pieces.empty() ? std::u16string() : pieces[0]);
}

void MountCryptedArchive(TArchiveManager& manager, const TLoggerPtr& logger, const std::u16string& prefix,
                         const std::u16string& srcPrefix, TSmartPointer<TCryptKey> key,
                         TSmartPointer<TCryptFactory> factory)
{
    TArchive* client = manager.GetArchive(srcPrefix);
    auto archive = std::make_unique<TCryptedArchive>(logger, true, std::move(key), std::move(factory), true, client);
    manager.MountArchive(prefix, std::move(archive), {client});
}

} // namespace kestrun
