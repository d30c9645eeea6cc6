// Opens arbitrary bytes as a zip archive and reads every item, by index and
// by name: a damaged zip may raise one of our exceptions, nothing else, and
// no read may touch memory outside its buffers. Then one item is written
// back, which rewrites the whole zip from the damaged one.
#include "archive/ZipArchive.h"
#include "base/Exceptions.h"
#include "base/MyTools.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kestrun;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TSmartPointer<TStream> stream = MakeSmart<TMemoryStream>(std::vector<std::uint8_t>(data, data + size));
    try {
        TZipArchive archive(MakeSmart<TSilentLogger>(), true, stream);
        const std::int32_t count = archive.GetItemCount();
        for (std::int32_t i = 0; i < count; ++i) {
            const TArchiveItem item = archive.ItemsRead(i);
            try {
                archive.ItemsRead(item.Name);
                archive.OpenItem(i, omRead)->ReadAll();
                archive.OpenItem(item.Name, omRead)->ReadAll();
            } catch (const Exception&) {
            }
        }
        if (count > 0) {
            auto item = archive.OpenItem(archive.ItemsRead(0).Name, omReadWrite);
            item->WriteBuffer("x", 1);
            static_cast<TZipStream&>(*item).FlushToDisk();
            archive.Reload();
        }
    } catch (const Exception&) {
    }
    return 0;
}
