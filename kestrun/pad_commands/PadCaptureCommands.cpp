#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"

#include "archive/Archive.h"
#include "archive/WriteBackStream.h"
#include "archive/ZipArchive.h"
#include "base/MyTools.h"
#include "base/Text.h"

#include "ShownText.h"

#include <mutex>
#include <string>
#include <utility>

// Signature capture and calibration: the file meant for recorded pen data,
// the user input, the signature area, pen drawing, touch resolution and
// calibration.

namespace kestrun::pad {

namespace {

// The file of the running signature taking, and its name as the script gave
// it. One slot for the whole library: it belongs to no script context. The
// file holds what it records in memory (a zip item, an encrypted item) and
// is written back when it is closed: by "pad signature taking stop", by the
// next start, which fail with the cause when that fails, or at the
// library's stop (LetGoKeptStreams), which logs a failure.
struct TSignatureSlot {
    std::mutex guard;
    TSmartPointer<TStream> stream;
    std::u16string name;

    // Puts `next` in and hands the old file back, to be written back
    // outside the guard.
    std::pair<TSmartPointer<TStream>, std::u16string> Exchange(TSmartPointer<TStream> next = {},
                                                               std::u16string nextName = {})
    {
        std::lock_guard lock(guard);
        std::swap(stream, next);
        std::swap(name, nextName);
        return {std::move(next), std::move(nextName)};
    }
};

// Never destroyed: the pad's data may still arrive while the library stops
// in an exit handler of a host that ended without Deinitialize, after the
// destructors of the statics made since its start.
TSignatureSlot& SignatureSlot()
{
    static TSignatureSlot* const slot = new TSignatureSlot;
    return *slot;
}

// Takes the file out of the slot and writes it back; raises when that
// fails. The file is let go either way. The zips opened on the item of
// `archive` (the context's) read it again before their next use: the file
// stayed open across calls that may have used them.
void CloseSignatureFile(TArchive* archive)
{
    const auto [stream, name] = SignatureSlot().Exchange();
    if (!stream) return;
    FlushWriteBack(*stream);
    if (archive) NoteItemWritten(*archive, name);
}

TVariablePtr CalibrationStruct(std::uint32_t left, std::uint32_t top, std::uint32_t right, std::uint32_t bottom)
{
    return StructOf(
        {{u"Left", Number(left)}, {u"Top", Number(top)}, {u"Right", Number(right)}, {u"Bottom", Number(bottom)}});
}

} // namespace

TCommandResult SignatureTakingStart(TCommandContext& context, THandlerInput)
{
    LogLine(context, u"Starting signature taking...");
    const std::u16string fileName = TextParam(context, 0);
    if (!context.Archive()) throw Exception(u"no archive to open \"" + shown_text::Shown(fileName) + u"\" in");
    // The file of an earlier start is closed first: when its write-back
    // fails, this start fails before it opens anything.
    CloseSignatureFile(context.Archive());
    // In mode create the item starts empty, and the file keeps its old
    // content until the stop writes the new one back.
    TSmartPointer<TStream> stream = context.Archive()->OpenItem(fileName, omCreate);
    if (const auto [other, otherName] = SignatureSlot().Exchange(stream, fileName); other) {
        FlushWriteBack(*other);
        NoteItemWritten(*context.Archive(), otherName);
    }

    TPadComPtr pad = DefaultPad(context);
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    if (std::uint8_t result = pad->GetBitmapParam(width, height); result != 0)
        return Failure(context, u"DefaultPadCom.GetBitmapParam failed: res = ", result);
    return Checked(context, u"DefaultPadCom.StartSignatureTaking failed: res = ",
                   pad->StartSignatureTaking(width, height, stream));
}

TCommandResult SignatureTakingStop(TCommandContext& context, THandlerInput)
{
    LogLine(context, u"Stopping signature taking...");
    // The file is written back and closed whether the pad took the stop or
    // not. A failed write-back fails the command with its cause; when the
    // pad raised too, the pad's exception is the one raised and the
    // write-back's failure goes to the log.
    std::uint8_t result = 0;
    try {
        result = DefaultPad(context)->StopSignatureTaking();
    } catch (...) {
        LetGoSignatureFile(context.Logger().Get());
        throw;
    }
    CloseSignatureFile(context.Archive());
    return Checked(context, u"DefaultPadCom.StopSignatureTaking failed: res = ", result);
}

// The pad object leaves the value alone on a failure: 0 is written then.
TCommandResult UserInputGet(TCommandContext& context, THandlerInput)
{
    std::uint8_t value = 0;
    const std::uint8_t result = DefaultPad(context)->GetUserInput(value);
    Result(context, Number(value));
    return Checked(context, u"DefaultPadCom.GetUserInput failed: res = ", result);
}

// A failed unlock is remembered, and the resolution is still sent.
TCommandResult TouchPressureResolutionSet(TCommandContext& context, THandlerInput)
{
    const std::uint32_t resolution = CardinalParam(context, 0);
    const std::u16string adminKey = TextParam(context, 1);
    TPadComPtr pad = DefaultPad(context);
    TCommandResult outcome = Checked(context, u"DefaultPadCom.Unlock failed: res = ", pad->Unlock(adminKey));
    if (Checked(context, u"DefaultPadCom.TouchResolutionSet failed: res = ", pad->TouchResolutionSet(resolution)) !=
        CRSuccess)
        outcome = CRFailure;
    return outcome;
}

TCommandResult TouchPressureResolutionGet(TCommandContext& context, THandlerInput)
{
    std::uint8_t value = 0;
    const std::uint8_t result = DefaultPad(context)->TouchResolutionGet(value);
    Result(context, Number(value));
    return Checked(context, u"DefaultPadCom.TouchResolutionGet failed: res = ", result);
}

TCommandResult TouchCalibrationDataGet(TCommandContext& context, THandlerInput)
{
    std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
    const std::uint8_t result = DefaultPad(context)->TouchCalibrationDataGet(left, top, right, bottom);
    Result(context, CalibrationStruct(left, top, right, bottom));
    return Checked(context, u"DefaultPadCom.TouchCalibrationDataGet failed: res = ", result);
}

TCommandResult TouchCalibrationDataSet(TCommandContext& context, THandlerInput)
{
    const std::uint32_t left = static_cast<std::uint32_t>(IntParam(context, 0));
    const std::uint32_t top = static_cast<std::uint32_t>(IntParam(context, 1));
    const std::uint32_t right = static_cast<std::uint32_t>(IntParam(context, 2));
    const std::uint32_t bottom = static_cast<std::uint32_t>(IntParam(context, 3));
    return Checked(context, u"DefaultPadCom.TouchCalibrationDataSet failed: res = ",
                   DefaultPad(context)->TouchCalibrationDataSet(left, top, right, bottom));
}

TCommandResult Calibrate(TCommandContext& context, THandlerInput)
{
    return Checked(context, u"p_context.DefaultPadCom.Calibrate failed: res = ", DefaultPad(context)->Calibrate());
}

TCommandResult EnableDrawing(TCommandContext& context, THandlerInput)
{
    const bool enabled = BoolParam(context, 0);
    return Checked(context, u"DefaultPadCom.EnableDrawing failed: res = ",
                   DefaultPad(context)->EnableDrawing(enabled ? 1 : 0));
}

TCommandResult SignRectCreate(TCommandContext& context, THandlerInput)
{
    const auto x = static_cast<std::uint16_t>(IntParam(context, 0));
    const auto y = static_cast<std::uint16_t>(IntParam(context, 1));
    const auto width = static_cast<std::uint16_t>(IntParam(context, 2));
    const auto height = static_cast<std::uint16_t>(IntParam(context, 3));
    return Checked(context, u"p_context.DefaultPadCom.CreateSignatureRect failed: res = ",
                   DefaultPad(context)->CreateSignatureRect(x, y, width, height, 0));
}

// The size goes to the log only; "result" keeps its value.
TCommandResult BitmapParamGet(TCommandContext& context, THandlerInput)
{
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    if (std::uint8_t result = DefaultPad(context)->GetBitmapParam(width, height); result != 0)
        return Failure(context, u"DefaultPadCom.BetBitmapParam failed: res = ", result);
    LogLine(context, u"BitmapParam: width: " + UIntToStr(width) + u" height: " + UIntToStr(height));
    return CRSuccess;
}

void LetGoSignatureFile(TLogger* logger)
{
    const auto [stream, name] = SignatureSlot().Exchange();
    if (stream) FlushWriteBackLogged(*stream, u"\"" + name + u"\"", logger);
}

} // namespace kestrun::pad
