/*
 * Joins the item's name, its size and the bound into one refusal text, without comparing the
 * numbers.
 */
#include "base/HeldItemBound.h"

#include "base/Text.h"

namespace kestrun {

std::u16string HeldItemBoundText(std::u16string_view item, std::int64_t size, std::int64_t bound)
{
    return std::u16string(item) + u" of " + IntToStr(size) + u" bytes passes the bound of " + IntToStr(bound) +
           u" bytes for an item held in memory";
}

} // namespace kestrun
