// Feeds arbitrary bytes to the relations reader and, as a zip, to the opening
// of a firmware update package: bad input must end in an exception of ours;
// relations that were read must write and read back.
#include "archive/FirmwareUpdateRessource.h"
#include "archive/RelationHandler.h"
#include "base/Exceptions.h"
#include "base/Logger.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrun;
    const std::vector<std::uint8_t> bytes(data, data + size);
    try {
        TMemoryStream stream(bytes);
        const TRelationArray relations = TRelationHandler::ReadRelations(stream);
        TMemoryStream written;
        TRelationHandler::WriteRelations(written, relations);
        written.SetPosition(0);
        TRelationHandler::ReadRelations(written);
    } catch (const Exception&) {
    }
    try {
        TFirmwareUpdateRessource package(MakeSmart<TSilentLogger>());
        package.Open(MakeSmart<TMemoryStream>(bytes), omRead);
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(package.Relations().size()); ++i) {
            auto update = package.GetArchive(i);
            for (std::int32_t j = 0; j < update->ItemCount(); ++j) {
                try {
                    update->OpenItem(j, omRead)->ReadAll();
                } catch (const Exception&) {
                }
            }
        }
    } catch (const Exception&) {
    }
    return 0;
}
