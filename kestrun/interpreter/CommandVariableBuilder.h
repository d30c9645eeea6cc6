#pragma once
// The registry of variable kinds: any module makes a variable of a kind given
// by name. The seven kinds register when the library loads, in the order
// "date", "time", "array", "simple", "struct", "stream", "version"; the list
// is read-only afterwards and emptied when the library unloads, so it takes
// no lock.

#include "interpreter/CommandVariable.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrun {

using TCommandVariableBuilderFunction = std::function<TCommandVariablePtr(const std::u16string& src)>;

struct TCommandVariableBuilderFunctionData {
    TCommandVariableBuilderFunctionData(std::u16string p_varType, TCommandVariableBuilderFunction p_builder)
        : varType(std::move(p_varType)), builder(std::move(p_builder))
    {
    }
    std::u16string varType;
    TCommandVariableBuilderFunction builder;
};

class TCommandVariableBuilder {
public:
    // A new variable of the kind `varType` (ASCII letter case ignored) made
    // from `src`. Unknown kind: EBuilderNotFoundException
    // "builder for <varType> not found".
    static TCommandVariablePtr Build(const std::u16string& varType, const std::u16string& src);
    // A new variable rebuilt from the text form of `src`.
    static TCommandVariablePtr Clone(const TAbstractCommandVariable& src);
    // Appends a kind; a name already present is appended again, and the
    // earlier entry keeps winning.
    static void RegisterBuilder(std::u16string varType, TCommandVariableBuilderFunction builder);
    // The registered kind names in registration order.
    static std::vector<std::u16string> RegisteredKinds();
    // Empties the list and registers the seven kinds of the library.
    static void RegisterStandardKinds();
    static void ClearBuilders();
};

} // namespace kestrun
