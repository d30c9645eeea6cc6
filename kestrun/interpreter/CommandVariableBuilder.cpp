/*
 * Keeps one process-wide list of kind names with the functions that make them, and builds
 * variables by searching it from the front. A static object fills the list at load and empties it
 * at unload. Nothing here locks, so a change to the list must not overlap with a Build on another
 * thread.
 */
#include "interpreter/CommandVariableBuilder.h"

#include "base/Text.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/DateCommandVariable.h"
#include "interpreter/SimpleCommandVariable.h"
#include "interpreter/StreamCommandVariable.h"
#include "interpreter/StructCommandVariable.h"
#include "interpreter/TimeCommandVariable.h"
#include "interpreter/VersionCommandVariable.h"

#include "ShownText.h"

namespace kestrun {

namespace {
std::vector<TCommandVariableBuilderFunctionData>& Builders()
{
    // Made on first use, inside the registration's constructor at the latest, so it exists before
    // anything is registered and is destroyed only after the registration's destructor has cleared
    // it.
    static std::vector<TCommandVariableBuilderFunctionData> builders;
    return builders;
}

// Fills the registry while the library loads and empties it when it unloads.
// It lives in this file so that every user of Build links it in.
struct TStandardKindsRegistration {
    TStandardKindsRegistration() { TCommandVariableBuilder::RegisterStandardKinds(); }
    ~TStandardKindsRegistration() { TCommandVariableBuilder::ClearBuilders(); }
} g_standardKinds;
} // namespace

TCommandVariablePtr TCommandVariableBuilder::Build(const std::u16string& varType, const std::u16string& src)
{
    // The builder runs while the loop still refers to its entry, so a builder must not register or
    // clear kinds.
    for (const auto& entry : Builders())
        if (SameText(entry.varType, varType)) return entry.builder(src);
    throw EBuilderNotFoundException(u"builder for " + shown_text::Shown(varType) + u" not found");
}

TCommandVariablePtr TCommandVariableBuilder::Clone(const TAbstractCommandVariable& src)
{
    // Goes through the text, so the kind must be registered.
    return Build(src.VarType(), src.ToString());
}

void TCommandVariableBuilder::RegisterBuilder(std::u16string varType, TCommandVariableBuilderFunction builder)
{
    Builders().emplace_back(std::move(varType), std::move(builder));
}

std::vector<std::u16string> TCommandVariableBuilder::RegisteredKinds()
{
    std::vector<std::u16string> kinds;
    for (const auto& entry : Builders())
        kinds.push_back(entry.varType);
    return kinds;
}

void TCommandVariableBuilder::RegisterStandardKinds()
{
    // Clearing first lets a repeated call end with seven entries, not fourteen.
    ClearBuilders();
    RegisterBuilder(u"date", &TDateCommandVariable::Builder);
    RegisterBuilder(u"time", &TTimeCommandVariable::Builder);
    RegisterBuilder(u"array", &TArrayCommandVariable::Builder);
    RegisterBuilder(u"simple", &TSimpleCommandVariable::Builder);
    RegisterBuilder(u"struct", &TStructCommandVariable::Builder);
    RegisterBuilder(u"stream", &TStreamCommandVariable::Builder);
    RegisterBuilder(u"version", &TVersionCommandVariable::Builder);
}

void TCommandVariableBuilder::ClearBuilders()
{
    Builders().clear();
}

} // namespace kestrun
