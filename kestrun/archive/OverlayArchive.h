#pragma once
// Converting overlays: archives in front of another archive, their client,
// that show the client's items under their own prefix and convert every item
// they open. The client is not owned and must outlive the overlay.
//
// TKivArchive      the client's picture as a legacy pad image
// TPngArchive      the client's picture as a PNG
// TPngBlendArchive the client's picture blended onto a background picture,
//                  with the pixels the blend leaves unchanged transparent
// TPngColorBlendArchive the client's picture blended onto a colour, as a PNG
// TJxUiCompilerArchive  the client's dialog description compiled into bytes
//
// Every opened item is a new memory stream at position 0. Only reading is
// taken: a writing mode is refused at the open, with EArchiveException
// "<class name>: <mode> is not supported!", since nothing written there
// could reach the client.

#include "archive/Archive.h"
#include "image/KivColor.h"
#include "image/KivTools.h"

#include <cstdint>
#include <string>

namespace kestrun {

enum TKivType : std::uint8_t {
    KT_UNKNOWN = 0,
    KT_1BPP = 1,
    KT_1BPP_ALPHA = 2,
    KT_8BPP = 3,
    KT_8BPP_ALPHA = 4,
    KT_16BPP_ALPHA = 5,
    KT_16BPP_BGR565 = 6,
    KT_32BPP_ARGB8888 = 7,
};

// The type named by the text (case does not matter); KT_UNKNOWN for any
// other text, "KT_UNKNOWN" included.
TKivType StrToKivType(const std::u16string& text);

// What the five overlays share: the listing (the client's in transparent
// mode, nothing otherwise) and opening by index through the overlay's own
// listing and its conversion by name.
class TOverlayArchive : public TArchive {
public:
    TOverlayArchive(TLoggerPtr logger, bool transparentMode, TArchive* clientArchive);

    TArchiveItem ItemsRead(std::int32_t index) override;
    TArchiveItem ItemsRead(const std::u16string& name) override;
    std::int32_t GetItemCount() override;
    void Reload() override;
    TSmartPointer<TStream> OpenItem(std::int32_t index, std::uint8_t mode) override;
    using TArchive::OpenItem;

protected:
    // The client's picture `name`, loaded by its extension.
    TRasterImageSP LoadClientImage(const std::u16string& name);
    // Raises "<className>: <mode> is not supported!" for every mode but read.
    static void RequireReadMode(const char16_t* className, std::uint8_t mode);
    static TSmartPointer<TStream> PngStream(const TRasterImage& image);

    TArchive* m_clientArchive; // not owned
    bool m_transparentMode;
};

class TKivArchive : public TOverlayArchive {
public:
    TKivArchive(TLoggerPtr logger, bool transparent, TKivType kivType, bool transparentMode, TArchive* clientArchive);
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override;
    using TOverlayArchive::OpenItem;

private:
    TKivType m_kivType;
    bool m_transparent;
};

class TPngArchive : public TOverlayArchive {
public:
    TPngArchive(TLoggerPtr logger, bool transparentMode, TArchive* clientArchive);
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override;
    using TOverlayArchive::OpenItem;
};

class TPngBlendArchive : public TOverlayArchive {
public:
    // Loads the background from the client now; a failure fails the creation.
    TPngBlendArchive(TLoggerPtr logger, const std::u16string& backgroundName, bool transparentMode,
                     TArchive* clientArchive);
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override;
    using TOverlayArchive::OpenItem;

private:
    TRasterImageSP m_background;
};

class TPngColorBlendArchive : public TOverlayArchive {
public:
    TPngColorBlendArchive(TLoggerPtr logger, TKivColor backgroundColor, bool transparentMode, TArchive* clientArchive);
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override;
    using TOverlayArchive::OpenItem;

private:
    TKivColor m_backgroundColor;
};

class TJxUiCompilerArchive : public TOverlayArchive {
public:
    TJxUiCompilerArchive(TLoggerPtr logger, bool transparentMode, TArchive* clientArchive);
    // The client's item is read; a writing mode is refused before anything
    // opens it.
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override;
    using TOverlayArchive::OpenItem;
};

} // namespace kestrun
