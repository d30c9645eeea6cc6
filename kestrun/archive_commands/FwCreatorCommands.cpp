/*
 * Ties the "fwCreator" script commands to one flash image that the command set object owns. The
 * constructor publishes the image's address in an atomic pointer, the handlers reach it through
 * FlashImage(), and the destructor withdraws it. A load therefore works only while a set is alive;
 * outside that time FlashImage() throws.
 */
#include "archive_commands/FwCreatorCommands.h"

#include "base/Exceptions.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"

#include <atomic>
#include <string>

namespace kestrun {

namespace {

// The set's image; the command processor makes one set and the handlers,
// being plain functions, reach its image here.
std::atomic<TFlashImage*> g_flashImage{nullptr};

TCommandResult LoadHexFile(TCommandContext& context, const std::u16string&)
{
    const std::u16string fileName = context.ReadVariableStack(0)->GetValueAsString();
    // The image's loader answers 0 for success; any other value fails the command.
    return TFwCreatorCommands::FlashImage().LoadHexFile(fileName, *context.Logger()) == 0 ? CRSuccess : CRFailure;
}

// Reads its parameters, so that missing ones fail as elsewhere, and writes
// nothing.
TCommandResult CreateSfwFile(TCommandContext& context, const std::u16string&)
{
    // The loop follows the stack's size because rows with two, three and four parameters share
    // this handler.
    for (int i = 0; i < context.VariableStackSize(); ++i)
        context.ReadVariableStack(i)->GetValueAsString();
    context.Logger()->PrintLn(u"CreateSfwFileCommand not implemented");
    return CRSuccess;
}

// clang-format off
const TCommandRow kCommands[] = {
    {u"fwCreator, load, hex, file, $Filename", u"Loads the Hex file.", LoadHexFile},
    {u"fwCreator, create, sfw, file, $AESKey, $Filename", u"Would create a firmware file encrypted with $AESKey; not implemented.", CreateSfwFile},
    {u"fwCreator, create, sfw, file, $AESKey, $GroupKey, $Filename", u"Would create a firmware file encrypted with $AESKey and $GroupKey; not implemented.", CreateSfwFile},
    {u"fwCreator, create, sfw, file, $AESKey, $GroupKey, $SerialKey, $Filename", u"Would create a firmware file encrypted with $AESKey, $GroupKey and $SerialKey; not implemented.", CreateSfwFile},
};
// clang-format on

} // namespace

TFwCreatorCommands::TFwCreatorCommands() : m_flashImage(std::make_unique<TFlashImage>())
{
    g_flashImage.store(m_flashImage.get());
}

TFwCreatorCommands::~TFwCreatorCommands()
{
    TFlashImage* mine = m_flashImage.get();
    // Withdraws the pointer only while it still names this set's image, so a set made later keeps
    // its own. This happens before m_flashImage frees the image, as members go after the
    // destructor's body.
    g_flashImage.compare_exchange_strong(mine, nullptr);
}

TFlashImage& TFwCreatorCommands::FlashImage()
{
    TFlashImage* image = g_flashImage.load();
    if (!image) throw Exception(u"the firmware creator's command set is not running");
    return *image;
}

TCommandTable TFwCreatorCommands::Table() const
{
    return kCommands;
}

} // namespace kestrun
