#pragma once
// The firmware update commands ("fu ..."): open firmware update packages under
// a name of the script's choosing, edit their updates, metas, versions and
// items in memory, save them, and mount a package or one of its updates as an
// archive. The names are global to the library: a package stays open across
// scripts and contexts until "close".

#include "interpreter/CommandNode.h"

#include <memory>

namespace kestrun {

class TFirmwareUpdateRessourceRegistry;

class TFirmwareUpdaterCommands : public TAbstractCommandClass {
public:
    TFirmwareUpdaterCommands();
    ~TFirmwareUpdaterCommands() override;

    TCommandTable Table() const override;

private:
    std::unique_ptr<TFirmwareUpdateRessourceRegistry> m_registry;
};

} // namespace kestrun
