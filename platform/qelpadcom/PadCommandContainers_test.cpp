// The command-container component (id 8): chains of containers in a pad file
// processed, their states and error texts, and the refusals of broken input.

#include "SimTestLibrary.h"

#include <openssl/evp.h>

#include <string>

using namespace qelsim::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds container files byte by byte, lets a simulated pad process them and checks the results
// over component messages. The builders for single commands go through Container, and Chain joins
// their output into one file. The fixture stores that file with Put, starts it with Process and
// fetches the outcome with State and ErrorText. A State call uses up one pending executing answer,
// so the number of calls matters.
constexpr uint8_t kComponent = 8;

// A message to or from the component.
Bytes Ssp(const std::vector<uint8_t>& payload)
{
    return qelsim::test::Ssp(kComponent, payload);
}

// Writes the low byte first, so 0x203 becomes 03 02 00 00. The buffer must already hold the four
// bytes at `at`.
void Put32(Bytes& b, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// A container: header of `typed.size() + 48` bytes with its checksum, then
// the payload.
Bytes Container(uint32_t id, const Bytes& typed, const Bytes& payload = {}, uint32_t next = 0)
{
    Bytes header(48, 0);
    Put32(header, 0, id);
    Put32(header, 4, next);
    // The size leaves out the payload: an admin key container with 32 typed bytes has size 80.
    const std::size_t size = 48 + typed.size();
    header[8] = static_cast<uint8_t>(size);
    header[9] = static_cast<uint8_t>(size >> 8);
    Put32(header, 12, 1);
    header.insert(header.end(), typed.begin(), typed.end());
    unsigned int length = 0;
    // Has to come after the typed fields, which the checksum covers, and before the payload, which
    // it does not. The checksum field at 16 to 47 is still zero at this point, as the pad expects
    // when it computes the digest again.
    EVP_Digest(header.data(), header.size(), header.data() + 16, &length, EVP_sha256(), nullptr);
    header.insert(header.end(), payload.begin(), payload.end());
    return header;
}

Bytes U32s(std::initializer_list<uint32_t> values)
{
    Bytes b(4 * values.size());
    std::size_t at = 0;
    for (uint32_t v : values)
        Put32(b, (at++) * 4, v);
    return b;
}

Bytes AdminKey(const std::string& key)
{
    // Shorter keys are filled up with zero bytes; a key may have at most 32 bytes to fit the
    // field.
    Bytes typed(32, 0);
    std::copy(key.begin(), key.end(), typed.begin());
    return Container(0x007, typed);
}

Bytes FileWrite(const std::string& name, const std::string& content)
{
    // Name and content follow each other without a separator, and the two lengths in the header
    // divide them. For a.txt and hello both are 5 and the payload has 10 bytes.
    Bytes payload = Text(name + content);
    return Container(0x009, U32s({0, static_cast<uint32_t>(name.size()), static_cast<uint32_t>(content.size())}),
                     payload);
}

Bytes FileDelete(const std::string& name)
{
    return Container(0x009, U32s({1, static_cast<uint32_t>(name.size())}), Text(name));
}

Bytes FileCopy(const std::string& from, const std::string& to)
{
    Bytes payload = Text(from);
    // The target length belongs to the payload, between the two names, while the source length is
    // in the header.
    const Bytes length = U32s({static_cast<uint32_t>(to.size())});
    payload.insert(payload.end(), length.begin(), length.end());
    const Bytes target = Text(to);
    payload.insert(payload.end(), target.begin(), target.end());
    return Container(0x009, U32s({2, static_cast<uint32_t>(from.size())}), payload);
}

Bytes ResetOpenState()
{
    return Container(0x203, {});
}

// The containers chained, each NextHeader rewritten and its checksum again.
Bytes Chain(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Bytes part = parts[i];
        // The offset of the following part, payload included; 0 marks the last one. An 80-byte
        // admin key container links to 80, and a write of 60 + 10 bytes after it links to 150.
        const uint32_t next = i + 1 < parts.size() ? static_cast<uint32_t>(out.size() + part.size()) : 0;
        Put32(part, 4, next);
        // Taken from the header because the part may carry a payload, which must stay out of the
        // digest.
        const std::size_t size = part[8] | part[9] << 8;
        // The old checksum has to be wiped, or it would go into the new one.
        std::fill(part.begin() + 16, part.begin() + 48, 0);
        unsigned int length = 0;
        EVP_Digest(part.data(), size, part.data() + 16, &length, EVP_sha256(), nullptr);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes ProcessRequest(const std::string& name)
{
    // Message id, four flag bytes and a name field of 20 bytes make 25; longer names are cut.
    Bytes p(25, 0);
    p[0] = 16;
    Put32(p, 1, 0x55);
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 20), p.begin() + 5);
    return Ssp(p);
}

class SimCommandContainers : public SimTest {
protected:
    void Put(const std::string& name, const Bytes& data)
    {
        ASSERT_EQ(Lib().qelsim_file_write(pad, name.c_str(), data.data(), static_cast<uint32_t>(data.size())), 0);
    }
    bool Has(const std::string& name, std::string* content = nullptr)
    {
        Bytes data(256);
        uint32_t length = 0;
        if (Lib().qelsim_file_read(pad, name.c_str(), data.data(), 256, &length) != 0) return false;
        if (content) *content = std::string(data.begin(), data.begin() + length);
        return true;
    }
    void Process(const std::string& name)
    {
        Send(ProcessRequest(name));
        // Result 1 means only that the request was taken. It is the same when the chain fails, so
        // the outcome has to come from State.
        EXPECT_EQ(Receive(), Ssp({16, 1}));
    }
    // State, processed count and current command id.
    std::array<uint32_t, 3> State()
    {
        Send(Ssp({17}));
        const Bytes a = Receive();
        // Three bytes of message header, the message id, the result and three 32-bit values; the
        // values therefore start at 5, 9 and 13.
        EXPECT_EQ(a.size(), 3u + 14u);
        if (a.size() != 17) return {};
        const auto u32 = [&](std::size_t at) {
            return static_cast<uint32_t>(a[at] | a[at + 1] << 8 | a[at + 2] << 16 | a[at + 3] << 24);
        };
        return {u32(5), u32(9), u32(13)};
    }
    std::string ErrorText()
    {
        Send(Ssp({18}));
        const Bytes a = Receive();
        EXPECT_EQ(a.size(), 3u + 66u);
        if (a.size() != 69) return {};
        std::string text(a.begin() + 5, a.end());
        // Drops the zero padding. A text that fills all 64 bytes has no zero, and substr then
        // returns it whole.
        return text.substr(0, text.find('\0'));
    }
};

TEST_F(SimCommandContainers, AChainRunsWhole)
{
    Put("keep.txt", Text("old"));
    Put("cc.bin", Chain({AdminKey("1234"), FileWrite("a.txt", "hello"), FileCopy("a.txt", "b.txt"),
                         FileDelete("keep.txt"), ResetOpenState()}));
    EXPECT_EQ(State(), (std::array<uint32_t, 3>{0, 0, 0})); // nothing processed yet
    Process("cc.bin");
    EXPECT_EQ(State(), (std::array<uint32_t, 3>{2, 5, 0x203}));
    EXPECT_EQ(ErrorText(), "");
    std::string content;
    EXPECT_TRUE(Has("a.txt", &content));
    EXPECT_EQ(content, "hello");
    EXPECT_TRUE(Has("b.txt", &content));
    EXPECT_EQ(content, "hello");
    EXPECT_FALSE(Has("keep.txt"));
    EXPECT_EQ(Value("admin_key_set"), 1u);
    // The key unlocked the pad; the reset of the open state locked it again.
    EXPECT_EQ(Value("locked"), 1u);

    Put("format.bin", Container(0x009, U32s({3})));
    Process("format.bin");
    // The count is 1, not 6, since each run starts from a fresh status. The format also removed
    // the file being processed, which does no harm because the pad works on a copy.
    EXPECT_EQ(State(), (std::array<uint32_t, 3>{2, 1, 0x009}));
    EXPECT_FALSE(Has("a.txt"));
    EXPECT_FALSE(Has("format.bin"));
}

TEST_F(SimCommandContainers, FailuresStopTheChain)
{
    const Bytes good = Chain({FileWrite("x.txt", "1"), Container(0x101, U32s({1500, 0, 0}))});
    Bytes badSum = ResetOpenState();
    // Byte 12 is covered by the checksum, which is left as it was and no longer matches.
    badSum[12] = 2;
    Bytes small = ResetOpenState();
    // The size is checked before the checksum, so this reports the size although the checksum is
    // wrong too.
    small[8] = 47;
    Bytes past = ResetOpenState();
    // One more than the 48 bytes the file has.
    past[8] = 49;
    Bytes back = Chain({ResetOpenState(), ResetOpenState()});
    // The second header starts at 48 and ends at 96, so a link to 10 leads back. Both containers
    // have run by the time it is noticed, hence the count of 2 below.
    Put32(back, 48 + 4, 10);
    {
        // The second header, rewritten to point at offset 10, gets its checksum again.
        Bytes second(back.begin() + 48, back.end());
        std::fill(second.begin() + 16, second.begin() + 48, 0);
        unsigned int length = 0;
        EVP_Digest(second.data(), 48, back.data() + 48 + 16, &length, EVP_sha256(), nullptr);
    }
    // An expected id of 0 means the run ended before a header could be read.
    struct Case {
        const char* name;
        Bytes file; // empty: no file
        std::array<uint32_t, 3> state;
        std::string text;
    } cases[] = {
        {"unsupported command", good, {7, 1, 0x101}, "command 0x101 is not supported"},
        {"missing file", {}, {4, 0, 0}, "file not found: missing.bin"},
        {"checksum", badSum, {6, 0, 0x203}, "at 0: header checksum is wrong"},
        {"size below 48", small, {6, 0, 0x203}, "at 0: header size 47 is wrong"},
        {"size past the end", past, {6, 0, 0x203}, "at 0: header size 49 is wrong"},
        {"short file", Bytes(20, 0), {5, 0, 0}, "at 0: no room for a command header"},
        {"chain leading back", back, {6, 2, 0x203}, "at 48: next header does not lead forward"},
        {"delete of a missing file", FileDelete("none.txt"), {4, 0, 0x009}, "file not found: none.txt"},
        {"unknown file operation",
         Container(0x009, U32s({9, 0})),
         {7, 0, 0x009},
         "file system operation 9 is not supported"},
        {"name longer than the payload",
         Container(0x009, U32s({1, 50}), Text("abc")),
         {3, 0, 0x009},
         "at 0: command data runs past the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.file.empty() ? "missing.bin" : "case.bin";
        if (!c.file.empty()) Put(name, c.file);
        Process(name);
        EXPECT_EQ(State(), c.state);
        EXPECT_EQ(ErrorText(), c.text);
    }
    EXPECT_TRUE(Has("x.txt")); // done before the unsupported command
}

TEST_F(SimCommandContainers, ExecutingReadsAndRequests)
{
    ASSERT_EQ(Lib().qelsim_set_value(pad, "cc_executing_reads", 2), 0);
    Put("r.bin", ResetOpenState());
    Process("r.bin");
    EXPECT_EQ(State()[0], 1u);
    EXPECT_EQ(State()[0], 1u);
    EXPECT_EQ(State(), (std::array<uint32_t, 3>{2, 1, 0x203}));
    // A name of 20 bytes without a zero byte is whole.
    Put("abcdefghijklmnopqrst", ResetOpenState());
    Process("abcdefghijklmnopqrst");
    // The setting of 2 still holds and was armed again by Process; these two reads use it up.
    State();
    State();
    EXPECT_EQ(State()[0], 2u);

    // Six bytes instead of 25: refused as an invalid value without starting a run.
    Send(Ssp({16, 0, 0, 0, 0, 'r'}));
    EXPECT_EQ(Receive(), Ssp({16, 3}));
    Send(Ssp({19}));
    EXPECT_EQ(Receive(), Ssp({19, 2}));
}

} // namespace
