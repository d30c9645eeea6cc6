#pragma once
// The firmware creator commands: "fwCreator, load, hex, file" loads an Intel
// HEX file into the set's flash image, which keeps its content from one load
// to the next for as long as the set lives. The "fwCreator, create, sfw,
// file" commands write no firmware file; they only log that they are not
// implemented.

#include "archive/FlashImage.h"
#include "interpreter/CommandNode.h"

#include <memory>

namespace kestrun {

class TFwCreatorCommands : public TAbstractCommandClass {
public:
    TFwCreatorCommands();
    ~TFwCreatorCommands() override;

    TCommandTable Table() const override;

    // The flash image of the set the command processor made.
    static TFlashImage& FlashImage();

private:
    std::unique_ptr<TFlashImage> m_flashImage;
};

} // namespace kestrun
