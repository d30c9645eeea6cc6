#pragma once
// Prints a header node graph as indented text, one line at a time: every
// header field by its record and field name, kinds by their names, data
// blocks as hexadecimal bytes.

#include "image/KivHelper.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kestrun {

using TDoOutputLine = std::function<void(const std::u16string& line)>;

class TKivDumper {
public:
    explicit TKivDumper(TDoOutputLine out) : m_out(std::move(out)) {}

    // Prints node, its successors and its links. An unsupported kind raises
    // after the lines printed so far.
    void Dump(const TKivHeaderNodeSP& node);

private:
    void Line(const std::u16string& text);
    void Field(const char16_t* label, const std::u16string& value);
    void DumpNode(const TKivHeaderNode& node);
    // One function per header kind; each reads its record from the node's
    // first 32 bytes and raises on a sub-kind it does not know.
    void DumpRawData(const TKivHeaderNode& node);
    void DumpImage(const std::uint8_t* record);
    void DumpChainedImage(const std::uint8_t* record);
    void DumpImageLink(const std::uint8_t* record);
    void DumpData(const std::uint8_t* record);

    std::u16string m_indention;
    TDoOutputLine m_out;
};

} // namespace kestrun
