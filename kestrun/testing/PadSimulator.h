#pragma once
// Test helper: the pad simulator's control functions, taken from the same
// library file that the binding under test loads, so both reach one
// simulator.

#include "SimControlLibrary.h"

#include <string>

namespace kestrun::testing {

using PadSimulator = qelsim::test::ControlLibrary;

// The library file for the binding, as the binding takes it.
inline std::u16string SimulatorPath(const std::string& file = "libqelPadCom.so")
{
    std::string path = qelsim::test::LibraryPath(file);
    return std::u16string(path.begin(), path.end());
}

} // namespace kestrun::testing
