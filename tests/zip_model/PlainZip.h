/*
 * Zips and file contents are held whole in strings, and TZip is what both directions share:
 * WriteZip lays one out as bytes, ReadZip turns bytes back into one, or gives nothing at the first
 * thing that does not fit. Reading goes from the end record to the directory, and from each
 * directory record to its local header and data. Both sides move little-endian numbers through Get
 * and Put, and no state is kept between calls.
 */
#pragma once
// A zip reader and writer of the model test's own, apart from the library's
// code: the reader walks the end record and the central directory, reads
// each local header, inflates with zlib and checks each CRC; the writer
// makes stored zips with any names, two entries of one name among them.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zip_model {

// Equality takes name and bytes, so two TZip are equal only with the same entries in the same
// order.
struct TEntry {
    std::string name;
    std::string bytes;
    bool operator==(const TEntry&) const = default;
};
using TZip = std::vector<TEntry>;

namespace detail {

// Goes from the highest byte down, so the bytes 50 4B 03 04 give 0x04034B50. The caller checks
// first that at + size lies within data, and size is at most 4. The cast to unsigned char keeps a
// byte of 0x80 or more from being sign-extended over the others.
inline std::uint32_t Get(const std::string& data, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
    return value;
}

inline void Put(std::string& out, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::uint32_t Crc(const std::string& bytes)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Negative window bits mean raw deflate without a zlib header, as zip entries hold it. The buffer
// has exactly size bytes: a longer stream does not reach Z_STREAM_END and a shorter one misses the
// total, so both give nullopt.
inline std::optional<std::string> Inflate(const std::string& packed, std::size_t size)
{
    std::string out(size, '\0');
    z_stream s{};
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return std::nullopt;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    s.avail_in = static_cast<uInt>(packed.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&s, Z_FINISH);
    const bool whole = result == Z_STREAM_END && s.total_out == size;
    // Runs before either return, so zlib's state is freed on failure too.
    inflateEnd(&s);
    if (!whole) return std::nullopt;
    return out;
}

} // namespace detail

// The entries of a zip in the order of its central directory, or why it is
// no whole zip (in `why`).
inline std::optional<TZip> ReadZip(const std::string& data, std::string* why = nullptr)
{
    using detail::Get;
    const auto fail = [&](const std::string& text) -> std::optional<TZip> {
        if (why) *why = text;
        return std::nullopt;
    };
    if (data.size() < 22) return fail("shorter than an end record");
    std::size_t end = std::string::npos;
    // An end record is 22 bytes and a comment of at most 65535, which bounds the search. The test
    // for at == 0 comes before the step down, since the unsigned at would wrap.
    for (std::size_t at = data.size() - 22;; --at) {
        // The last end record; bytes after it (past its comment) are
        // taken as zip readers take them, as a longer comment.
        if (Get(data, at, 4) == 0x06054b50 && at + 22 + Get(data, at + 20, 2) <= data.size()) {
            end = at;
            break;
        }
        if (at == 0 || data.size() - at > 22 + 65535) break;
    }
    if (end == std::string::npos) return fail("no end record");
    const std::uint32_t count = Get(data, end + 10, 2);
    const std::uint32_t dirSize = Get(data, end + 12, 4);
    const std::uint32_t dirAt = Get(data, end + 16, 4);
    if (static_cast<std::size_t>(dirAt) + dirSize > end) return fail("directory past the end record");
    TZip zip;
    std::size_t at = dirAt;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (at + 46 > end || Get(data, at, 4) != 0x02014b50) return fail("bad directory record");
        const std::uint32_t method = Get(data, at + 10, 2);
        const std::uint32_t crc = Get(data, at + 16, 4);
        const std::uint32_t packedSize = Get(data, at + 20, 4);
        const std::uint32_t size = Get(data, at + 24, 4);
        const std::size_t nameLength = Get(data, at + 28, 2);
        const std::size_t extra = Get(data, at + 30, 2) + Get(data, at + 32, 2);
        const std::uint32_t local = Get(data, at + 42, 4);
        if (at + 46 + nameLength + extra > end) return fail("directory record past the directory");
        TEntry entry{data.substr(at + 46, nameLength), {}};
        at += 46 + nameLength + extra;
        if (static_cast<std::size_t>(local) + 30 > data.size() || Get(data, local, 4) != 0x04034b50)
            return fail("bad local header of " + entry.name);
        // The local header has name and extra lengths of its own, which may differ from the
        // directory's. With local 0, a name of 5 bytes and no extra, the data starts at 35.
        const std::size_t start = local + 30 + Get(data, local + 26, 2) + Get(data, local + 28, 2);
        if (start + packedSize > dirAt) return fail("data of " + entry.name + " past the entries");
        const std::string packed = data.substr(start, packedSize);
        if (method == 0) {
            if (packedSize != size) return fail("stored sizes differ for " + entry.name);
            entry.bytes = packed;
        } else if (method == 8) {
            auto bytes = detail::Inflate(packed, size);
            if (!bytes) return fail("cannot inflate " + entry.name);
            entry.bytes = std::move(*bytes);
        } else {
            return fail("method " + std::to_string(method) + " of " + entry.name);
        }
        if (detail::Crc(entry.bytes) != crc) return fail("CRC of " + entry.name);
        zip.push_back(std::move(entry));
    }
    return zip;
}

// A stored zip of the entries, in their order, names as they stand.
inline std::string WriteZip(const TZip& zip)
{
    using detail::Put;
    std::string out, directory;
    for (const auto& [name, bytes] : zip) {
        // Taken before the local header goes out, as the directory record must point at that
        // header's first byte.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = detail::Crc(bytes);
        const auto size = static_cast<std::uint32_t>(bytes.size());
        const auto nameSize = static_cast<std::uint32_t>(name.size());
        Put(out, 0x04034b50, 4);
        Put(out, 20, 2);
        Put(out, 0, 2);
        Put(out, 0, 2);
        Put(out, 0, 4);
        Put(out, crc, 4);
        Put(out, size, 4);
        Put(out, size, 4);
        Put(out, nameSize, 2);
        Put(out, 0, 2);
        out += name + bytes;
        Put(directory, 0x02014b50, 4);
        Put(directory, 20, 2);
        Put(directory, 20, 2);
        Put(directory, 0, 2);
        Put(directory, 0, 2);
        Put(directory, 0, 4);
        Put(directory, crc, 4);
        Put(directory, size, 4);
        Put(directory, size, 4);
        Put(directory, nameSize, 2);
        Put(directory, 0, 2);
        Put(directory, 0, 2);
        Put(directory, 0, 2);
        Put(directory, 0, 2);
        Put(directory, 0, 4);
        Put(directory, offset, 4);
        directory += name;
    }
    // Only the entries are in out here, so its size is where the directory starts. One entry "a"
    // with the bytes "xyz" takes 30 + 1 + 3 = 34, its directory record 46 + 1 = 47, and the end
    // record brings the zip to 103 bytes.
    const auto at = static_cast<std::uint32_t>(out.size());
    out += directory;
    Put(out, 0x06054b50, 4);
    Put(out, 0, 2);
    Put(out, 0, 2);
    Put(out, static_cast<std::uint32_t>(zip.size()), 2);
    Put(out, static_cast<std::uint32_t>(zip.size()), 2);
    Put(out, static_cast<std::uint32_t>(directory.size()), 4);
    Put(out, at, 4);
    Put(out, 0, 2);
    return out;
}

} // namespace zip_model
