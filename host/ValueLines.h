#pragma once
// --print lines of a variable: GetVariable hands a struct or an array over
// in the library's text form, per member (--<//kind\\><//name\\><//text\\>||)
// and per element <<-((-kind-))((-text-))->>. Such a value becomes one line
// per simple member or element, named by its path; any other value one line.

#include <string>
#include <vector>

namespace host_values {

// "NAME=value" for a simple value; for a struct "NAME.Member=value" per
// member and for an array "NAME[0]=value" per element, nested as deep as the
// value goes ("NAME[0].Id=7"). A text that is not wholly a struct or array
// text is a simple value.
std::vector<std::u16string> Lines(const std::u16string& name, const std::u16string& value);

} // namespace host_values
