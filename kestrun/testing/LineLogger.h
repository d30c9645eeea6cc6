#pragma once
// A logger for tests that keeps each line, with its margin as leading blanks.

#include "base/Logger.h"

#include <string>
#include <vector>

namespace kestrun::testutil {

class TLineLogger : public TLogger {
public:
    std::vector<std::u16string> lines;
    int margin = 0;

    void Print(std::u16string_view text) override
    {
        if (lines.empty()) lines.emplace_back();
        lines.back() += text;
    }
    void AddMargin(int delta) override { margin += delta; }

protected:
    void DoPrintLn(std::u16string_view text, const TSourceLocation&) override
    {
        lines.push_back(std::u16string(static_cast<std::size_t>(margin > 0 ? margin : 0), u' ') + std::u16string(text));
    }
};

} // namespace kestrun::testutil
