#include "base/Stream.h"

#include "base/Exceptions.h"
#include "base/HeldFileChanges.h"
#include "base/HeldItemBound.h"
#include "base/ReplacingFileStream.h"
#include "base/StreamHead.h"
#include "base/Text.h"

#include "FileReplacement.h"
#include "RegularFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrun {

std::int64_t TStream::GetSize()
{
    const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t)
{
    throw EStreamError(u"Stream size can not be changed");
}

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
    if (count < 0) throw EReadError(u"Stream read error");
    std::int64_t done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (done < count) {
        const std::int64_t n = Read(out + done, count - done);
        if (n <= 0) throw EReadError(u"Stream read error");
        done += n;
    }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count)
{
    if (count < 0) throw EWriteError(u"Stream write error");
    std::int64_t done = 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (done < count) {
        const std::int64_t n = Write(in + done, count - done);
        if (n <= 0) throw EWriteError(u"Stream write error");
        done += n;
    }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count)
{
    if (count <= 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    if (count > 0) CopyFromStoppable(source, count, {});
    return count;
}

bool TStream::CopyFromStoppable(TStream& source, std::int64_t count, const std::function<bool()>& stopRequested)
{
    if (count <= 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(count, kCopyPortion)));
    std::int64_t left = count;
    while (left > 0) {
        if (stopRequested && stopRequested()) return false;
        const std::int64_t n = std::min(left, kCopyPortion);
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return true;
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLargeBlock = std::size_t{4} << 20;
// A file is read and written in calls of at most this size, which keeps the
// kernel's copies within the caches.
constexpr std::size_t kFilePortion = std::size_t{1} << 20;

} // namespace

void ReserveBytes(std::vector<std::uint8_t>& bytes, std::size_t capacity)
{
    if (capacity <= bytes.capacity()) return;
    if (capacity < kLargeBlock) {
        bytes.reserve(capacity);
        return;
    }
    // The new block is advised before anything touches it, so that even the
    // content moved over lands in huge pages. The advice covers whole huge
    // pages only; the block is a huge page longer than asked for, so that the
    // advised range reaches past its last byte. Otherwise the tail after the
    // last huge-page bound, up to 2 MiB, would be faulted in 4 KiB at a time,
    // and those 512 faults cost more than the rest of the block.
    std::vector<std::uint8_t> grown;
    grown.reserve(capacity + kHugePage);
    const auto begin = reinterpret_cast<std::uintptr_t>(grown.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + capacity + kHugePage - 1) & ~(kHugePage - 1);
    // Only a hint: where huge pages are off, the block works all the same.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    grown.insert(grown.end(), bytes.begin(), bytes.end());
    bytes.swap(grown);
}

std::vector<std::uint8_t> PeekBytes(TStream& stream, std::int64_t count)
{
    const std::int64_t position = stream.Position();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, count)));
    const std::int64_t got = bytes.empty() ? 0 : stream.Read(bytes.data(), count);
    bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, got)));
    stream.SetPosition(position);
    return bytes;
}

// More than kMaxHeldItemSize bytes is refused from the size before any
// memory is taken: EStreamError "The stream of <size> bytes passes the bound
// of 268435456 bytes for an item held in memory" (a file stream names its
// file: "The file "<name>" of <size> bytes ...").
std::vector<std::uint8_t> TStream::ReadAll()
{
    const std::int64_t left = std::max<std::int64_t>(0, Size() - Position());
    CheckHeldItemSize<EStreamError>(u"The stream", left);
    std::vector<std::uint8_t> bytes;
    ReserveBytes(bytes, static_cast<std::size_t>(left));
    bytes.resize(static_cast<std::size_t>(left));
    const std::int64_t n = left > 0 ? Read(bytes.data(), left) : 0;
    bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, n)));
    return bytes;
}

// ---------------------------------------------------------------------------

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count)
{
    if (count <= 0 || m_position >= GetSize()) return 0;
    const std::int64_t n = std::min(count, GetSize() - m_position);
    std::memcpy(buffer, m_data.data() + m_position, static_cast<std::size_t>(n));
    m_position += n;
    return n;
}

void TMemoryStream::CheckSize(std::int64_t size)
{
    CheckHeldItemSize<EStreamError>(u"The memory stream", size);
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    const std::int64_t end = m_position + count;
    CheckSize(end);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (m_position > GetSize()) m_data.resize(static_cast<std::size_t>(m_position)); // the gap is zeros
    // Bytes over the old end are appended, not zero-filled first and then
    // overwritten.
    const std::int64_t inside = std::min(count, GetSize() - m_position);
    if (inside > 0) std::memcpy(m_data.data() + m_position, bytes, static_cast<std::size_t>(inside));
    // Growing as the vector would, by doubling.
    if (static_cast<std::size_t>(end) > m_data.capacity())
        ReserveBytes(m_data, std::max(static_cast<std::size_t>(end), 2 * m_data.capacity()));
    m_data.insert(m_data.end(), bytes + inside, bytes + count);
    m_position = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = m_position;
    if (origin == TSeekOrigin::soEnd) base = GetSize();
    const std::int64_t target = base + offset;
    if (target < 0) throw EStreamError(u"Invalid stream position");
    m_position = target;
    return m_position;
}

void TMemoryStream::SetSize(std::int64_t newSize)
{
    if (newSize < 0) throw EStreamError(u"Invalid stream size");
    CheckSize(newSize);
    // Growing as the vector would, by doubling.
    if (static_cast<std::size_t>(newSize) > m_data.capacity())
        ReserveBytes(m_data, std::max(static_cast<std::size_t>(newSize), 2 * m_data.capacity()));
    m_data.resize(static_cast<std::size_t>(newSize));
    if (m_position > newSize) m_position = newSize;
}

void TMemoryStream::Reserve(std::int64_t capacity)
{
    CheckSize(capacity);
    if (capacity > 0) ReserveBytes(m_data, static_cast<std::size_t>(capacity));
}

std::vector<std::uint8_t> TMemoryStream::TakeBytes()
{
    std::vector<std::uint8_t> bytes = std::move(m_data);
    m_data.clear();
    m_position = 0;
    return bytes;
}

void TMemoryStream::Clear()
{
    m_data.clear();
    m_position = 0;
}

void TMemoryStream::LoadFromStream(TStream& source)
{
    source.SetPosition(0);
    const std::int64_t size = source.Size();
    CheckSize(size);
    m_data.clear();
    ReserveBytes(m_data, static_cast<std::size_t>(size));
    m_data.resize(static_cast<std::size_t>(size));
    if (size > 0) source.ReadBuffer(m_data.data(), size);
    m_position = 0;
}

void TMemoryStream::SaveToStream(TStream& target)
{
    if (!m_data.empty()) target.WriteBuffer(m_data.data(), GetSize());
}

void TMemoryStream::LoadFromFile(const std::u16string& fileName)
{
    TFileStream file(fileName, TFileMode::fmOpenRead);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::u16string& fileName)
{
    TReplacingFileStream file(fileName);
    SaveToStream(file);
    file.Commit();
}

// ---------------------------------------------------------------------------

// Only regular files are opened (a folder fails as "Is a directory"). A FIFO
// that nobody writes would block the open and every read for good, a device
// such as /dev/zero never ends: both are refused with what they are, before
// anything waits (common/RegularFile.h); a regular file is then read and
// written as usual.
TFileStream::TFileStream(const std::u16string& fileName, TFileMode mode) : m_fileName(fileName)
{
    int flags = 0;
    switch (mode) {
    case TFileMode::fmOpenRead:
        flags |= O_RDONLY;
        break;
    case TFileMode::fmOpenWrite:
        flags |= O_WRONLY;
        break;
    case TFileMode::fmOpenReadWrite:
        flags |= O_RDWR;
        break;
    case TFileMode::fmCreate:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    const std::string path = ToOsPath(fileName);
    const regular_file::TOpened opened = regular_file::Open(path.c_str(), flags);
    if (opened.fd < 0) {
        const std::u16string reason = Utf8ToUtf16(opened.Reason());
        if (mode == TFileMode::fmCreate) throw EFCreateError(u"Cannot create file \"" + fileName + u"\". " + reason);
        throw EFOpenError(u"Cannot open file \"" + fileName + u"\". " + reason);
    }
    m_fd = opened.fd;
    m_osPath = path;
    m_changed = mode == TFileMode::fmCreate;
}

// A file the library changed in place is told to whoever holds it open by
// its name (a mounted zip), as a file it replaced is: that one reads it
// again before its next use.
TFileStream::~TFileStream()
{
    if (m_fd >= 0) ::close(m_fd);
    if (m_changed) NoteHostFileReplaced(m_osPath);
}

void TFileStream::TakeHandle(int fd)
{
    if (m_fd >= 0 && m_fd != fd) ::close(m_fd);
    m_fd = fd;
    ::lseek(m_fd, 0, SEEK_SET);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    std::int64_t done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (done < count) {
        const std::size_t portion = std::min(static_cast<std::size_t>(count - done), kFilePortion);
        const ssize_t n = ::read(m_fd, out + done, portion);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    std::int64_t done = 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (done < count) {
        const std::size_t portion = std::min(static_cast<std::size_t>(count - done), kFilePortion);
        const ssize_t n = ::write(m_fd, in + done, portion);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    if (done > 0) m_changed = true;
    return done;
}

std::vector<std::uint8_t> TFileStream::ReadAll()
{
    const std::int64_t left = std::max<std::int64_t>(0, Size() - Position());
    CheckHeldItemSize<EStreamError>(u"The file \"" + m_fileName + u"\"", left);
    std::vector<std::uint8_t> bytes;
    ReserveBytes(bytes, static_cast<std::size_t>(left));
    // A file that grows meanwhile is read up to the size it had here, one
    // that shrinks up to its new end, as one Read of that size would.
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(left)) {
        const std::size_t portion = std::min(static_cast<std::size_t>(left) - done, kFilePortion);
        bytes.resize(done + portion);
        const std::int64_t n = Read(bytes.data() + done, static_cast<std::int64_t>(portion));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < portion) break;
    }
    bytes.resize(done);
    return bytes;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    int whence = SEEK_SET;
    if (origin == TSeekOrigin::soCurrent) whence = SEEK_CUR;
    if (origin == TSeekOrigin::soEnd) whence = SEEK_END;
    const off_t r = ::lseek(m_fd, offset, whence);
    if (r < 0) throw EStreamError(u"Invalid stream position");
    return r;
}

std::int64_t TFileStream::GetSize()
{
    struct stat status {};
    if (::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode)) return status.st_size;
    return TStream::GetSize();
}

void TFileStream::SetSize(std::int64_t newSize)
{
    if (newSize < 0 || ::ftruncate(m_fd, newSize) != 0) {
        throw EStreamError(u"Stream size can not be changed");
    }
    m_changed = true;
    if (Position() > newSize) SetPosition(newSize);
}

// ---------------------------------------------------------------------------

TStringStream::TStringStream(const std::u16string& text)
{
    WriteString(text);
    SetPosition(0);
}

std::u16string TStringStream::DataString() const
{
    const auto& bytes = Bytes();
    return AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void TStringStream::WriteString(const std::u16string& text)
{
    const std::string bytes = Utf16ToAnsi(text);
    WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

namespace {

std::u16string Utf16Units(const std::uint8_t* data, std::size_t n, bool little)
{
    std::u16string out;
    out.reserve(n / 2);
    for (std::size_t i = 0; i + 1 < n; i += 2)
        out.push_back(little ? static_cast<char16_t>(data[i] | (data[i + 1] << 8))
                             : static_cast<char16_t>((data[i] << 8) | data[i + 1]));
    return out;
}

// The value of encoding="..." in an XML declaration at the start of the
// bytes, in lower case; empty when there is none.
std::string DeclaredEncoding(const std::vector<std::uint8_t>& bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 512));
    if (!text.starts_with("<?xml")) return {};
    const std::string_view declaration = text.substr(0, text.find("?>"));
    std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return {};
    at = declaration.find_first_of("\"'", at);
    if (at == std::string_view::npos) return {};
    const std::size_t end = declaration.find(declaration[at], at + 1);
    if (end == std::string_view::npos) return {};
    std::string name(declaration.substr(at + 1, end - at - 1));
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

std::u16string DecodeXmlTextBytes(const std::vector<std::uint8_t>& bytes)
{
    const std::size_t n = bytes.size();
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), n);
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return Utf8OrAnsiToUtf16(all.substr(3));
    if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return Utf16Units(bytes.data() + 2, n - 2, true);
    if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return Utf16Units(bytes.data() + 2, n - 2, false);
    // UTF-16 without a mark shows in the first characters "<?".
    if (n >= 4 && bytes[0] == '<' && bytes[1] == 0 && bytes[2] == '?' && bytes[3] == 0)
        return Utf16Units(bytes.data(), n, true);
    if (n >= 4 && bytes[0] == 0 && bytes[1] == '<' && bytes[2] == 0 && bytes[3] == '?')
        return Utf16Units(bytes.data(), n, false);
    const std::string encoding = DeclaredEncoding(bytes);
    if (encoding == "windows-1252" || encoding == "cp1252") return AnsiToUtf16(all);
    if (encoding == "iso-8859-1" || encoding == "latin1" || encoding == "iso_8859-1" || encoding == "latin-1") {
        std::u16string out(n, u'\0');
        for (std::size_t i = 0; i < n; ++i)
            out[i] = bytes[i];
        return out;
    }
    return Utf8OrAnsiToUtf16(all);
}

std::u16string DecodeTextBytes(const std::vector<std::uint8_t>& bytes)
{
    const std::size_t n = bytes.size();
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 3, n - 3));
    }
    if (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        const bool little = bytes[0] == 0xFF;
        std::u16string out;
        out.reserve((n - 2) / 2);
        for (std::size_t i = 2; i + 1 < n; i += 2) {
            out.push_back(little ? static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8))
                                 : static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]));
        }
        return out;
    }
    return AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
}

} // namespace kestrun
