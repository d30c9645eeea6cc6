/*
 * Opens items of a client archive by name and returns them converted: a picture encoded again or
 * blended, or a dialog text compiled. The base class answers the listing calls, from the client in
 * transparent mode and as empty otherwise, while an open by name goes to the client in both modes.
 * An open by index first becomes a name through that listing and then reaches the derived class's
 * conversion. The converted bytes live in a memory stream of their own, so the result does not
 * depend on the client's stream.
 */
#include "archive/OverlayArchive.h"

#include "base/ScriptRun.h"
#include "base/Text.h"
#include "dialog/JxUiCompiler.h"

#include <array>
#include <string>

namespace kestrun {

TKivType StrToKivType(const std::u16string& text)
{
    // The order must follow the values of TKivType from KT_1BPP on, because the result is computed
    // from the position. A name out of place would silently select another encoder.
    static constexpr std::array<const char16_t*, 7> kNames{u"KT_1BPP",          u"KT_1BPP_ALPHA",  u"KT_8BPP",
                                                           u"KT_8BPP_ALPHA",    u"KT_16BPP_ALPHA", u"KT_16BPP_BGR565",
                                                           u"KT_32BPP_ARGB8888"};
    // Position 0 stands for value 1, as 0 is KT_UNKNOWN: "kt_16bpp_bgr565" matches at position 5
    // and gives 6, KT_16BPP_BGR565.
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (AnsiSameText(text, kNames[i])) return static_cast<TKivType>(i + 1);
    return KT_UNKNOWN;
}

// ---- TOverlayArchive ----

TOverlayArchive::TOverlayArchive(TLoggerPtr logger, bool transparentMode, TArchive* clientArchive)
    : TArchive(std::move(logger)), m_clientArchive(clientArchive), m_transparentMode(transparentMode)
{
    // The other methods use the client without a null check and rely on this one.
    if (!m_clientArchive) throw EArchiveException(u"an overlay needs a client archive");
}

TArchiveItem TOverlayArchive::ItemsRead(std::int32_t index)
{
    // Outside transparent mode an index is not checked at all: whatever it is, the answer is a
    // default item.
    return m_transparentMode ? m_clientArchive->ItemsRead(index) : TArchiveItem{};
}

TArchiveItem TOverlayArchive::ItemsRead(const std::u16string& name)
{
    return m_transparentMode ? m_clientArchive->ItemsRead(name) : TArchiveItem{};
}

std::int32_t TOverlayArchive::GetItemCount()
{
    return m_transparentMode ? m_clientArchive->ItemCount() : 0;
}

void TOverlayArchive::Reload()
{
    if (m_transparentMode) m_clientArchive->Reload();
}

TSmartPointer<TStream> TOverlayArchive::OpenItem(std::int32_t index, std::uint8_t mode)
{
    // Calls the virtual overload by name, so the derived class converts here too. The name comes
    // from the overlay's listing, which is empty outside transparent mode.
    return OpenItem(ItemsRead(index).Name, mode);
}

TRasterImageSP TOverlayArchive::LoadClientImage(const std::u16string& name)
{
    // Goes straight to the client and not through ItemsRead, so a name opens even when the overlay
    // lists nothing.
    TSmartPointer<TStream> source = m_clientArchive->OpenItem(name, omRead);
    TRasterImageSP image;
    // The name is passed along because its extension picks the decoder; the source stream stays
    // open until the decoding is done.
    LoadImageByExtension(Logger(), source, name, image);
    return image;
}

void TOverlayArchive::RequireReadMode(const char16_t* className, std::uint8_t mode)
{
    if (mode != omRead)
        throw EArchiveException(std::u16string(className) + u": " + OpenModeToStr(mode) + u" is not supported!");
}

TSmartPointer<TStream> TOverlayArchive::PngStream(const TRasterImage& image)
{
    auto result = MakeSmart<TMemoryStream>();
    image.SavePng(*result);
    // Saving leaves the position behind the last byte written; callers expect to read from the
    // start.
    result->Seek(0, TSeekOrigin::soBeginning);
    return result;
}

// ---- TKivArchive ----

TKivArchive::TKivArchive(TLoggerPtr logger, bool transparent, TKivType kivType, bool transparentMode,
                         TArchive* clientArchive)
    : TOverlayArchive(std::move(logger), transparentMode, clientArchive), m_kivType(kivType), m_transparent(transparent)
{
    Reload();
}

TSmartPointer<TStream> TKivArchive::OpenItem(const std::u16string& name, std::uint8_t mode)
{
    // Comes first, so that a refused mode costs no read from the client.
    RequireReadMode(u"TKivArchive", mode);
    TRasterImageSP image = LoadClientImage(name);
    TMemoryStreamSP result;
    // Each case leaves its encoded image in `result`, which starts out null. The transparency flag
    // reaches only the KT_1BPP and KT_16BPP_BGR565 encoders.
    switch (m_kivType) {
    case KT_1BPP:
        EncodeLegacy1Bpp(Logger(), *image, m_transparent, result);
        break;
    case KT_1BPP_ALPHA:
        EncodeLegacy1BppAlpha(Logger(), *image, result);
        break;
    case KT_8BPP:
        EncodeLegacy8Bpp(Logger(), *image, false, result);
        break;
    case KT_8BPP_ALPHA:
        EncodeLegacy8BppAlpha(Logger(), *image, result);
        break;
    case KT_16BPP_ALPHA:
        EncodeLegacy16BppAlpha(Logger(), *image, result);
        break;
    case KT_16BPP_BGR565:
        EncodeLegacy16BppBgr565(Logger(), *image, m_transparent, result);
        break;
    case KT_32BPP_ARGB8888:
        EncodeLegacy32BppArgb8888(Logger(), *image, result);
        break;
    default:
        // The constructor takes any type, so an unsupported one such as KT_UNKNOWN is reported
        // here, at the open, after the picture has been loaded.
        throw EArchiveException(u"TKivArchive: kivType: " + IntToStr(static_cast<int>(m_kivType)) + u" is unknown!");
    }
    if (!result) throw EArchiveException(u"TKivArchive: could not create the image");
    result->Seek(0, TSeekOrigin::soBeginning);
    return result;
}

// ---- TPngArchive ----

TPngArchive::TPngArchive(TLoggerPtr logger, bool transparentMode, TArchive* clientArchive)
    : TOverlayArchive(std::move(logger), transparentMode, clientArchive)
{
    Reload();
}

TSmartPointer<TStream> TPngArchive::OpenItem(const std::u16string& name, std::uint8_t mode)
{
    RequireReadMode(u"TPngArchive", mode);
    return PngStream(*LoadClientImage(name));
}

// ---- TPngBlendArchive ----

TPngBlendArchive::TPngBlendArchive(TLoggerPtr logger, const std::u16string& backgroundName, bool transparentMode,
                                   TArchive* clientArchive)
    : TOverlayArchive(std::move(logger), transparentMode, clientArchive)
{
    // Loaded once and used for every later open; a Reload does not read it again.
    m_background = LoadClientImage(backgroundName);
    Reload();
}

TSmartPointer<TStream> TPngBlendArchive::OpenItem(const std::u16string& name, std::uint8_t mode)
{
    RequireReadMode(u"TPngBlendArchive", mode);
    TRasterImageSP image = LoadClientImage(name);
    TRasterImageSP blended;
    BlendPngOntoPng(Logger(), *m_background, *image, blended);
    TRasterImageSP result;
    // Compares the blend with the same background it was made on, so the mask needs the result of
    // the step before and not the client's picture.
    MaskPixelsEqualToBackground(Logger(), *m_background, *blended, result);
    return PngStream(*result);
}

// ---- TPngColorBlendArchive ----

TPngColorBlendArchive::TPngColorBlendArchive(TLoggerPtr logger, TKivColor backgroundColor, bool transparentMode,
                                             TArchive* clientArchive)
    : TOverlayArchive(std::move(logger), transparentMode, clientArchive), m_backgroundColor(backgroundColor)
{
    Reload();
}

TSmartPointer<TStream> TPngColorBlendArchive::OpenItem(const std::u16string& name, std::uint8_t mode)
{
    RequireReadMode(u"TPngColorBlendArchive", mode);
    TRasterImageSP image = LoadClientImage(name);
    TRasterImageSP result;
    BlendPngOntoColor(Logger(), m_backgroundColor, *image, result);
    return PngStream(*result);
}

// ---- TJxUiCompilerArchive ----

TJxUiCompilerArchive::TJxUiCompilerArchive(TLoggerPtr logger, bool transparentMode, TArchive* clientArchive)
    : TOverlayArchive(std::move(logger), transparentMode, clientArchive)
{
    Reload();
}

TSmartPointer<TStream> TJxUiCompilerArchive::OpenItem(const std::u16string& name, std::uint8_t mode)
{
    // A write would go into the compiled copy and never reach the client.
    RequireReadMode(u"TJxUiCompilerArchive", mode);
    // The item's bytes go once they are decoded; a stop request of the
    // script is heard between the steps and between the compiler's calls.
    const auto stopped = [] {
        // The exception leaves OpenItem, so a stopped script gets no partly compiled item.
        if (TScriptRun::StopRequested()) throw EArchiveException(u"TJxUiCompilerArchive: compiling was stopped");
    };
    std::u16string text;
    {
        // The two nested scopes end early on purpose: the client's stream closes before the
        // decoding, and the raw bytes are freed before the compiler runs.
        std::vector<std::uint8_t> bytes;
        {
            TSmartPointer<TStream> source = m_clientArchive->OpenItem(name, omRead);
            bytes = source->ReadAll();
        }
        stopped();
        text = AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    stopped();
    const TLoggerPtr logger = Logger();
    std::vector<std::uint8_t> compiled;
    {
        // The callback holds its own copy of the logger pointer, so it does not refer back to the
        // overlay.
        TJxUiCompiler compiler([logger](std::u16string_view line) { logger->Print(line); });
        try {
            compiled = compiler.Compile(text);
        } catch (...) {
            // The end line is printed on failure too, so the log shows the compiler's output as
            // finished before the exception travels on.
            logger->PrintLn(u"TJxUiCompilerArchive end compiling");
            throw;
        }
        logger->PrintLn(u"TJxUiCompilerArchive end compiling");
    }
    return MakeSmart<TMemoryStream>(std::move(compiled));
}

} // namespace kestrun
