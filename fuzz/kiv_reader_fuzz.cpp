// Fuzzes the pad image readers with arbitrary files: the header chain reader,
// and the standard image's loading of ".kiv" files, which sends legacy pad
// images to their decoder. Bad input must end in an exception of ours; a graph
// that was read must dump, write, read back to the same dump and load.
#include "base/Exceptions.h"
#include "base/Stream.h"
#include "image/KivDumper.h"
#include "image/KivReader.h"
#include "image/KivWriter.h"
#include "image/StandardImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kestrun;

std::vector<std::u16string> Dump(const TKivHeaderNodeSP& root)
{
    std::vector<std::u16string> lines;
    TKivDumper([&](const std::u16string& line) { lines.push_back(line); }).Dump(root);
    return lines;
}

// The dump without the pointer fields, which move when the graph is written
// anew.
std::vector<std::u16string> Shape(const std::vector<std::u16string>& dump)
{
    std::vector<std::u16string> shape;
    for (const auto& line : dump) {
        if (line.find(u".u32Next: ") != std::u16string::npos || line.find(u".u32Data: ") != std::u16string::npos ||
            line.find(u".u32SubImage: ") != std::u16string::npos ||
            line.find(u".u32FileName: ") != std::u16string::npos) {
            continue;
        }
        shape.push_back(line);
    }
    return shape;
}

void ReadChain(const std::uint8_t* data, std::size_t size)
{
    auto stream = MakeSmart<TMemoryStream>(std::vector<std::uint8_t>(data, data + size));
    TKivHeaderNodeSP root;
    try {
        TKivReader().Read(stream, root);
    } catch (const Exception&) {
        return;
    }
    // Everything the reader accepts has a record the dumper and writer know.
    const auto dump = Dump(root);
    auto written = MakeSmart<TMemoryStream>();
    TKivWriter().Write(written, root);
    written->SetPosition(0);
    TKivHeaderNodeSP again;
    TKivReader().Read(written, again);
    if (Shape(Dump(again)) != Shape(dump)) std::abort();
    try {
        TStandardImage().Load(root);
    } catch (const Exception&) {
    }
}

void LoadKivFile(const std::uint8_t* data, std::size_t size)
{
    auto stream = MakeSmart<TMemoryStream>(std::vector<std::uint8_t>(data, data + size));
    try {
        TStandardImage image;
        image.Load(u"fuzz.kiv", stream);
        TMemoryStream persisted;
        image.Persist(persisted);
        persisted.SetPosition(0);
        TStandardImage back(persisted);
    } catch (const Exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ReadChain(data, size);
    LoadKivFile(data, size);
    return 0;
}
