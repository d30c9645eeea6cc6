/*
 * Keeps a value as the bytes of one stream held by a counted pointer, and works out text, number
 * and copies by rewinding that stream and reading it. These reads are const yet move the position,
 * which every other holder of the stream sees. Copy shares the stream, while CopyValue and
 * AssignValue duplicate its bytes. Parse and AssignValue put a new stream in place rather than
 * rewriting the old one, so other holders keep what they had.
 */
#include "interpreter/StreamCommandVariable.h"

#include "ShownText.h"

#include <cstring>

namespace kestrun {

TStreamCommandVariable::TStreamCommandVariable()
    : TAbstractCommandVariable(u"stream"), FStream(MakeSmart<TMemoryStream>())
{
}

TStreamCommandVariable::TStreamCommandVariable(const std::u16string& src) : TAbstractCommandVariable(u"stream")
{
    Parse(src);
}

// Replacing a null stream here lets the other methods use FStream without a null check. The
// position of a given stream is left alone until the first read.
TStreamCommandVariable::TStreamCommandVariable(TSmartPointer<TStream> stream)
    : TAbstractCommandVariable(u"stream"), FStream(stream.IsNull() ? MakeSmart<TMemoryStream>() : std::move(stream))
{
}

TStreamCommandVariable::TStreamCommandVariable(std::vector<std::uint8_t> bytes)
    : TAbstractCommandVariable(u"stream"), FStream(MakeSmart<TMemoryStream>(std::move(bytes)))
{
}

TStreamCommandVariable::TStreamCommandVariable(const void* data, std::uint32_t dataSize)
    : TAbstractCommandVariable(u"stream")
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The bytes are copied, so the caller's buffer need not outlive this call. A null pointer
    // gives an empty stream even with a nonzero size.
    FStream = MakeSmart<TMemoryStream>(dataSize == 0 || bytes == nullptr
                                           ? std::vector<std::uint8_t>()
                                           : std::vector<std::uint8_t>(bytes, bytes + dataSize));
}

TCommandVariablePtr TStreamCommandVariable::Builder(const std::u16string& src)
{
    return MakeSmart<TStreamCommandVariable>(src);
}

std::u16string TStreamCommandVariable::ValueToString() const
{
    CheckValueTextLength(TextLength(kMaxValueTextLength), VarType());
    FStream->SetPosition(0);
    // A text stream hands out its text without being read, so its position stays at 0; other
    // streams end up read to their end.
    if (const auto* text = dynamic_cast<const TStringStream*>(FStream.Get())) return text->DataString();
    TStringStream copy;
    if (FStream->Size() > 0) copy.CopyFrom(*FStream, FStream->Size());
    return copy.DataString();
}

TCommandVariablePtr TStreamCommandVariable::Copy() const
{
    return MakeSmart<TStreamCommandVariable>(FStream);
}

void TStreamCommandVariable::Parse(const std::u16string& src)
{
    FStream = MakeSmart<TStringStream>(src);
}

std::size_t TStreamCommandVariable::TextLength(std::size_t) const
{
    // One character per byte.
    const std::int64_t size = FStream->Size();
    // The size is known without reading, so the limit goes unused. A negative size counts as 0,
    // since the cast would turn it into a huge length.
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

TCommandVariablePtr TStreamCommandVariable::CopyValue() const
{
    FStream->SetPosition(0);
    return MakeSmart<TStreamCommandVariable>(FStream->ReadAll());
}

void TStreamCommandVariable::AssignValue(const TAbstractCommandVariable& source)
{
    const auto* other = dynamic_cast<const TStreamCommandVariable*>(&source);
    if (!other) {
        TAbstractCommandVariable::AssignValue(source);
        return;
    }
    other->FStream->SetPosition(0);
    // The bytes are read before FStream is replaced, so assigning a variable to itself keeps its
    // content.
    FStream = MakeSmart<TMemoryStream>(other->FStream->ReadAll());
}

std::uint64_t TStreamCommandVariable::GetValueAsUInt64() const
{
    FStream->SetPosition(0);
    std::uint8_t bytes[8] = {};
    const std::int64_t got = FStream->Read(bytes, 8);
    std::uint64_t value = 0;
    // Going from the last byte read down to the first leaves the first byte lowest: 01 02 gives
    // 0x02, then 0x0201, which is 513. Fewer than eight bytes simply make a smaller number, and an
    // empty stream gives 0.
    for (std::int64_t i = got - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

TSmartPointer<TStream> TStreamCommandVariable::GetValueAsStream() const
{
    FStream->SetPosition(0);
    return FStream;
}

TCommandVariablePtr TStreamCommandVariable::GetMember(const std::u16string& name)
{
    throw EMemberUnknownException(u"[TSimpleCommandVariable] this class has no member called: " +
                                  shown_text::Shown(name));
}

} // namespace kestrun
