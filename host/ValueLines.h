#pragma once
// --print lines of a variable: a struct or an array becomes one line per
// simple member or element, named by its path; any other value one line.
// GetVariable hands a struct or an array over in the library's text form, per
// member (--<//kind\\><//name\\><//text\\>||) and per element
// <<-((-kind-))((-text-))->>, which does not tell a marker inside a member's
// text from one around it. So only the names come from the text: each
// member's text is read from the value itself, by its path, and must stand in
// the text where the member's markers put it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host_values {

// The text of a variable path ("s.Name", "list[1]"), read through the
// library; nothing when it cannot be read.
using TReader = std::function<std::optional<std::u16string>(const std::u16string& path)>;

// "NAME=value" for a simple value; for a struct "NAME.Member=value" per
// member and for an array "NAME[0]=value" per element, nested as deep as the
// value goes ("NAME[0].Id=7"). A value whose members cannot be read by their
// paths, or whose text does not hold them as read, is one line.
std::vector<std::u16string> Lines(const std::u16string& name, const std::u16string& value, const TReader& read);

} // namespace host_values
