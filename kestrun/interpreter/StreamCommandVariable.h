#pragma once
// The "stream" kind: a byte stream, shared with whoever handed it in. Its text
// is the bytes in the 8-bit code page; its number is the first eight bytes
// read little-endian.

#include "interpreter/CommandVariable.h"

#include <vector>

namespace kestrun {

class TStreamCommandVariable : public TAbstractCommandVariable {
public:
    // An empty memory stream.
    TStreamCommandVariable();
    // A text stream of `src` in the 8-bit code page.
    explicit TStreamCommandVariable(const std::u16string& src);
    // Holds that very stream; a null one is replaced by an empty memory stream.
    explicit TStreamCommandVariable(TSmartPointer<TStream> stream);
    // A memory stream holding the bytes, at position 0 (moved in, where the
    // caller hands them over).
    explicit TStreamCommandVariable(std::vector<std::uint8_t> bytes);
    TStreamCommandVariable(const void* data, std::uint32_t dataSize);

    static TCommandVariablePtr Builder(const std::u16string& src);

    const TSmartPointer<TStream>& Stream() const { return FStream; }

    // Decodes the whole stream from position 0; a stream of more bytes than
    // a text may have characters is refused (EValueTooLargeException).
    std::u16string ValueToString() const override;
    std::size_t TextLength(std::size_t limit) const override;
    // A new variable over the same stream.
    TCommandVariablePtr Copy() const override;
    // The held stream becomes a new text stream of `src`.
    void Parse(const std::u16string& src) override;
    TCommandVariablePtr CopyValue() const override;
    void AssignValue(const TAbstractCommandVariable& source) override;
    std::uint64_t GetValueAsUInt64() const override;
    // The first four bytes, little-endian: the bytes are bits, never a number
    // out of range.
    std::uint32_t GetValueAs32Bits() const override { return static_cast<std::uint32_t>(GetValueAsUInt64()); }
    // The held stream itself, rewound to position 0.
    TSmartPointer<TStream> GetValueAsStream() const override;
    TCommandVariablePtr GetMember(const std::u16string& name) override;

private:
    TSmartPointer<TStream> FStream;
};

} // namespace kestrun
