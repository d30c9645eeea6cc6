// Feeds arbitrary bytes to the stream-container reader: reading the tables,
// listing every item by number, looking a name up and copying items out. A
// corrupt container may raise one of our exceptions, nothing else, and no
// read may reach outside the stream; nor may an item appended to it.
#include "archive/StreamContainer.h"
#include "base/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace kestrun;

// The names of the items the container lists, up to a bound.
std::vector<std::u16string> List(TStreamContainer& container)
{
    std::vector<std::u16string> names;
    TStreamContainer::TStreamContainerItem item;
    for (std::uint32_t i = 0; i < 64 && container.FindContainerItem(i, item); ++i)
        names.push_back(item.Name());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TSmartPointer<TStream> stream(new TMemoryStream(std::vector<std::uint8_t>(data, data + size)));
    std::vector<std::u16string> before;
    try {
        TStreamContainer container(stream);
        container.Initiallize();
        before = List(container);
        for (const auto& name : before)
            container.Get(name);
        try {
            container.Get(u"missing-name");
        } catch (const Exception&) {
        }
    } catch (const Exception&) {
        return 0;
    }
    if (before.size() >= 64) return 0;

    // Appending to whatever was read and reading again stays within the
    // stream too. (A hand-made chain may hide the new item from readers.)
    try {
        TStreamContainer container(stream);
        container.Initiallize();
        container.Add(u"added", 0, TSmartPointer<TStream>(new TMemoryStream(std::vector<std::uint8_t>{1, 2, 3})));
        TStreamContainer reader(stream);
        reader.Initiallize();
        for (const auto& name : List(reader))
            reader.Get(name);
    } catch (const Exception&) {
    }
    return 0;
}
