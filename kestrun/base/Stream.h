#pragma once
// Byte streams with the class library's semantics: a position and a size,
// Read/Write that may be short, ReadBuffer/WriteBuffer that raise on a short
// transfer, CopyFrom in portions of 61440 bytes. Memory, file and string
// streams; the archive, crypto and pad streams derive from TStream too.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrun {

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to `count` bytes at the position; returns how many were read.
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes up to `count` bytes at the position; returns how many were written.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Moves the position; returns the new position.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    virtual std::int64_t GetSize();
    // Streams that cannot change their size raise EStreamError.
    virtual void SetSize(std::int64_t newSize);

    std::int64_t Size() { return GetSize(); }
    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

    // Exactly `count` bytes or EReadError "Stream read error".
    void ReadBuffer(void* buffer, std::int64_t count);
    // Exactly `count` bytes or EWriteError "Stream write error".
    void WriteBuffer(const void* buffer, std::int64_t count);
    void WriteBuffer(const std::vector<std::uint8_t>& bytes)
    {
        WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }

    // Copies `count` bytes from the source's position; a count of 0 or less
    // copies the whole source from its start. Returns the count copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
    // The same, asking `stopRequested` before every portion: as soon as it
    // says true the copy ends, cut short, and the result is false.
    bool CopyFromStoppable(TStream& source, std::int64_t count, const std::function<bool()>& stopRequested);

    // Reads everything from the position to the end.
    virtual std::vector<std::uint8_t> ReadAll();

    static constexpr std::int64_t kCopyPortion = 61440;
};

// Makes room for `capacity` bytes in `bytes` in all, keeping their content.
// A block of 4 MiB or more is asked for in huge pages where the system offers
// them: fresh memory costs a page fault for every page first touched, and
// with 4 KiB pages those faults cost more than filling the block does.
void ReserveBytes(std::vector<std::uint8_t>& bytes, std::size_t capacity);

// A growable block of memory. Positions beyond the end are allowed; a write
// there fills the gap with zeros.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    // A memory stream holds at most kMaxHeldItemSize bytes (base/HeldItemBound.h):
    // growing past it raises EStreamError "The memory stream of <size> bytes
    // passes the bound of 268435456 bytes for an item held in memory" before
    // the memory is taken. Code that makes a block of bytes for a stream
    // checks the size with CheckSize first.
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : m_data(std::move(bytes))
    {
        CheckSize(static_cast<std::int64_t>(m_data.size()));
    }
    static void CheckSize(std::int64_t size);

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override { return static_cast<std::int64_t>(m_data.size()); }
    void SetSize(std::int64_t newSize) override;

    std::uint8_t* Memory() { return m_data.data(); }
    const std::vector<std::uint8_t>& Bytes() const { return m_data; }
    // Makes room for `capacity` bytes in all without changing the size, so
    // that writes up to there append without moving the block.
    void Reserve(std::int64_t capacity);
    void Clear();
    // Moves the content out; the stream is left empty, at 0.
    std::vector<std::uint8_t> TakeBytes();
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& target);
    // File names as UTF-16; raise EFOpenError / EFCreateError.
    void LoadFromFile(const std::u16string& fileName);
    void SaveToFile(const std::u16string& fileName);

private:
    std::vector<std::uint8_t> m_data;
    std::int64_t m_position = 0;
};

enum class TFileMode {
    fmOpenRead,      // existing file, read only
    fmOpenWrite,     // existing file, write only
    fmOpenReadWrite, // existing file, read and write
    fmCreate,        // new or emptied file, read and write
};

// A file on disk. Opening failures raise EFOpenError "Cannot open file
// "name". reason" or, for fmCreate, EFCreateError "Cannot create file ...".
class TFileStream : public TStream {
public:
    // Opens the file as it is: a route that opens a script's file by its
    // name has the changes held for it saved first (base/HeldFileChanges.h).
    TFileStream(const std::u16string& fileName, TFileMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // A regular file's size in one call; other files as any stream.
    std::int64_t GetSize() override;
    void SetSize(std::int64_t newSize) override;
    // The block grows a portion at a time, each cleared and read into while
    // it is still in the caches, instead of the whole block being cleared
    // first and read into afterwards.
    std::vector<std::uint8_t> ReadAll() override;

    const std::u16string& FileName() const { return m_fileName; }
    // The file descriptor, for copies that the kernel makes.
    int Handle() const { return m_fd; }
    // Goes on with another open file of the same name (one that replaced
    // this one on disk), at its start; the stream owns `fd` from now on.
    void TakeHandle(int fd);

private:
    std::u16string m_fileName;
    std::string m_osPath;
    int m_fd = -1;
    bool m_changed = false;
};

// A memory stream over the 8-bit code page bytes of a text.
class TStringStream : public TMemoryStream {
public:
    TStringStream() = default;
    explicit TStringStream(const std::u16string& text);
    // The whole content as text through the 8-bit code page.
    std::u16string DataString() const;
    void WriteString(const std::u16string& text);
};

// The text of a stream's bytes as they stand in a file: a byte-order mark
// (UTF-8, UTF-16 LE or BE) is honoured, otherwise the 8-bit code page.
std::u16string DecodeTextBytes(const std::vector<std::uint8_t>& bytes);
// The text of an XML file's bytes: a byte-order mark (UTF-8, UTF-16 LE or
// BE) is honoured, then the encoding that the XML declaration names
// (UTF-8, UTF-16, ISO-8859-1, Windows-1252, US-ASCII); otherwise UTF-8, with
// the 8-bit code page for each byte that is no valid UTF-8. The text keeps
// its declaration; a byte-order mark is dropped.
std::u16string DecodeXmlTextBytes(const std::vector<std::uint8_t>& bytes);

} // namespace kestrun
