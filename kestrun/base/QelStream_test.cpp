/*
 * Checks the byte order and the end-of-data behaviour of the stream writer and reader against
 * memory streams. The reader table pairs inputs that are long enough with inputs that are too
 * short for the same width, and a stream that refuses all bytes covers the failing write.
 */
#include "base/QelStream.h"

#include "base/Exceptions.h"

#include <gtest/gtest.h>

using namespace kestrun;

TEST(QelStream, WriterIsLittleEndian)
{
    auto mem = MakeSmart<TMemoryStream>();
    TQelStreamWriter w(mem);
    w.WriteU32(0x11223344);
    w.WriteU16(0xA1B2);
    w.WriteU8(0x7F);
    EXPECT_EQ(mem->Bytes(), (std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11, 0xB2, 0xA1, 0x7F}));
    EXPECT_THROW(w.WriteString(u"x"), Exception);
}

TEST(QelStream, ReaderReadsExactlyOrRaises)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        int width; // 8, 16 or 32
        std::uint32_t want;
        bool ends; // "End of stream!"
    };
    // clang-format off
    const Case cases[] = {
        {{0x01, 0x02, 0x03}, 16, 0x0201, false}, {{0x01}, 16, 0, true},
        {{0x44, 0x33, 0x22, 0x11}, 32, 0x11223344, false}, {{1, 2, 3}, 32, 0, true},
        {{0xFE}, 8, 0xFE, false}, {{}, 8, 0, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        TSmartPointer<TStream> src = MakeSmart<TMemoryStream>(c.bytes);
        TQelStreamReader r(src);
        // Widens each result to 32 bits, so one expected field serves all three widths.
        auto read = [&]() -> std::uint32_t {
            switch (c.width) {
            case 8:
                return r.ReadU8();
            case 16:
                return r.ReadU16();
            default:
                return r.ReadU32();
            }
        };
        if (c.ends) {
            try {
                read();
                ADD_FAILURE() << "no exception";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), u"End of stream!");
                EXPECT_EQ(e.ClassName(), u"Exception");
            }
            // A failed read still consumes what was there: three bytes read as a 32-bit number
            // leave the position at 3.
            EXPECT_EQ(src->Position(), static_cast<std::int64_t>(c.bytes.size()));
        } else {
            EXPECT_EQ(read(), c.want);
        }
    }
    // After a successful read the next one fails at the end.
    TSmartPointer<TStream> src = MakeSmart<TMemoryStream>(std::vector<std::uint8_t>{0x01, 0x02, 0x03});
    TQelStreamReader r(src);
    EXPECT_EQ(r.ReadU16(), 0x201);
    // One byte is left, which is too few for 16 bits.
    EXPECT_THROW(r.ReadU16(), Exception);
    EXPECT_THROW(r.ReadString(), Exception);
}

namespace {
// A stream that accepts nothing, like a full disk.
class TFullStream : public TMemoryStream {
public:
    // Reports zero bytes taken without raising, so the error has to come from the layer above.
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
};
} // namespace

TEST(QelStream, WriterReportsAShortWrite)
{
    TQelStreamWriter w(MakeSmart<TFullStream>());
    EXPECT_THROW(w.WriteU8(1), EWriteError);
}
