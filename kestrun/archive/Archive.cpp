/*
 * Gives an archive its default behaviour and holds two helpers for commands that write items.
 * Operations a store may lack raise EArchiveException, while creating and replacing go through the
 * virtual OpenItem in mode create, so a derived class gets them by supplying that opener.
 * RefuseSourceAsDestination belongs before a write, and DropHalfWrittenItem after one that
 * stopped; both reach the store through virtual calls.
 */
#include "archive/Archive.h"

#include "archive/WriteBackStream.h"
#include "base/SameFile.h"
#include "base/Text.h"

#include "ShownText.h"

namespace kestrun {

std::u16string FileTypeToText(TFileType fileType)
{
    switch (fileType) {
    case TFileType::ftFile:
        return u"file";
    case TFileType::ftDirectory:
        return u"directory";
    default:
        return u"unknown";
    }
}

TArchive::TArchive(TLoggerPtr logger) : m_logger(std::move(logger))
{
    // Tests the member, because the parameter has already been moved from.
    if (m_logger.IsNull()) throw EAssertionFailed(u"an archive needs a logger");
}

std::u16string TArchive::GetCurrentDirectory()
{
    throw EArchiveException(u"Can not read the current directory");
}

void TArchive::SetCurrentDirectory(const std::u16string&)
{
    throw EArchiveException(u"Can not write the current directory");
}

void TArchive::DeleteItem(std::int32_t index)
{
    throw EArchiveException(u"Can not delete " + IntToStr(index));
}

void TArchive::DeleteItem(const std::u16string& name)
{
    throw EArchiveException(u"Can not delete " + shown_text::Shown(name));
}

bool TArchive::ItemExists(const std::u16string& name)
{
    // The test is a real opening whose stream is let go at once. EZipBeingSaved is itself an
    // Exception, so its handler has to stand before the general one.
    try {
        OpenItem(name, omRead);
        return true;
    } catch (const EZipBeingSaved&) {
        // No answer while the zip is being saved: "not found" would be a
        // wrong one.
        throw;
    } catch (const Exception&) {
        return false;
    }
}

TSmartPointer<TStream> TArchive::OpenItemToReplace(const std::u16string& name, const std::vector<std::uint8_t>&)
{
    return OpenItem(name, omCreate);
}

bool TArchive::DirectoryExists(const std::u16string& name)
{
    throw EArchiveException(u"Can not check the directory: " + shown_text::Shown(name));
}

void TArchive::CreateFolder(const std::u16string&)
{
    throw EArchiveException(u"Can not create any directory");
}

void TArchive::ChangeDirectory(const std::u16string&)
{
    throw EArchiveException(u"Can not change the current directory");
}

TSmartPointer<TStream> TArchive::CreateItem(const std::u16string& name)
{
    return OpenItem(name, omCreate);
}

std::u16string TArchive::HostFileName(const std::u16string&)
{
    return {};
}

TItemIdentity TArchive::ItemIdentity(const std::u16string& name)
{
    // The key keeps the spelling given, so "a.txt" and "A.txt" are two items here.
    return {this, name};
}

std::string TArchive::ItemStamp(const std::u16string&)
{
    return {};
}

void TArchive::DropWrittenItem(const std::u16string& name) noexcept
{
    // An exception leaving a noexcept function would end the program, so every failure stops here.
    try {
        DeleteItem(name);
    } catch (...) {
    }
}

void DropHalfWrittenItem(TArchive& archive, const std::u16string& name, TSmartPointer<TStream>& stream)
{
    if (auto* writeBack = dynamic_cast<IWriteBackStream*>(stream.Get())) {
        try {
            writeBack->Discard();
        } catch (const std::exception&) {
            // Given up all the same: only what the opening changed stays.
        }
    }
    // Clears the caller's own pointer, after the discard that needs the stream and before the drop
    // that expects it gone. A null stream skips the discard and still reaches the drop.
    stream = nullptr;
    archive.DropWrittenItem(name);
}

void RefuseSourceAsDestination(TArchive& archive, const std::u16string& source, const std::u16string& destination)
{
    // A name that reaches no archive is left to the open, which says so.
    const auto hostFile = [&archive](const std::u16string& name) {
        try {
            return archive.HostFileName(name);
        } catch (const Exception&) {
            return std::u16string();
        }
    };
    const auto sameItem = [&archive, &source, &destination] {
        try {
            return archive.ItemIdentity(source) == archive.ItemIdentity(destination);
        } catch (const Exception&) {
            return false;
        }
    };
    // The spelling is compared first, and a failed identity look-up counts as "not the same", so
    // the host files still get compared.
    bool same = source == destination || sameItem();
    if (!same) {
        const std::u16string sourceFile = hostFile(source);
        const std::u16string destinationFile = hostFile(destination);
        same = !sourceFile.empty() && !destinationFile.empty() && SameExistingFile(sourceFile, destinationFile);
    }
    if (same) throw EFCreateError(u"Cannot create file \"" + destination + u"\". It is the source file");
}

} // namespace kestrun
