#pragma once
// The rules the zip model holds a library to: how a name given for an item
// finds its entry, and what a zip must hold after a write through a chain
// of mounts. A name finds the entries of exactly that name (a read takes the
// last of them, a write replaces each one), else those of the exact name of
// the last entry whose name matches it loosely (letter case aside, "\" as
// "/", "./" parts and a leading "/" counting for nothing). A write leaves one
// entry for what it replaced, with the written bytes, under a name that
// matches the written one loosely and that the same spelling finds again; an
// inner zip written back keeps its entry's name; no stored name is held
// twice where it was held once.

#include "PlainZip.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zip_model {

// The loose form of an item name.
inline std::string Loose(const std::string& name)
{
    std::string slashed;
    for (char c : name)
        slashed += c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string out;
    std::size_t at = 0;
    while (at <= slashed.size()) {
        std::size_t end = slashed.find('/', at);
        if (end == std::string::npos) end = slashed.size();
        const std::string part = slashed.substr(at, end - at);
        if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
        at = end + 1;
    }
    return out;
}

// A spelling that an entry is not stored under as it stands: one with "\",
// or with parts that count for nothing ("./b.txt", "/b.txt", "sub/./b.txt").
inline bool HasEmptyParts(const std::string& name)
{
    if (name.find('\\') != std::string::npos) return true;
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return slashed.starts_with("/") || slashed.starts_with("./") || slashed.find("/./") != std::string::npos ||
           slashed.find("//") != std::string::npos;
}

// The indexes of the entries a name finds: every entry of exactly the name,
// else every entry of the exact name of the last loose match (a write puts
// the entry it replaces at the end, where the same name finds it again),
// else none.
inline std::vector<std::size_t> Found(const TZip& zip, const std::string& name)
{
    std::vector<std::size_t> exact;
    for (std::size_t i = 0; i < zip.size(); ++i)
        if (zip[i].name == name) exact.push_back(i);
    if (!exact.empty()) return exact;
    const std::string loose = Loose(name);
    for (std::size_t i = zip.size(); i-- > 0;) {
        if (Loose(zip[i].name) != loose) continue;
        // The entry found stands for every entry of its exact name.
        std::vector<std::size_t> same;
        for (std::size_t j = 0; j < zip.size(); ++j)
            if (zip[j].name == zip[i].name) same.push_back(j);
        return same;
    }
    return {};
}

// The entry a read of the name returns.
inline std::optional<TEntry> Lookup(const TZip& zip, const std::string& name)
{
    const auto found = Found(zip, name);
    if (found.empty()) return std::nullopt;
    return zip[found.back()];
}

// An entry of what a zip must hold: as it was (name and bytes), an inner
// zip written back (its name and what it must hold), or the written entry
// (its bytes, and the spelling it was written by).
struct TWant {
    std::string name;
    std::string bytes;
    enum { kKept, kInner, kWritten } kind = kKept;
    std::string spelling;
    std::vector<TWant> inner;
    std::map<std::string, int> innerCounts;
};

inline TWant Kept(const TEntry& entry)
{
    TWant want;
    want.name = entry.name;
    want.bytes = entry.bytes;
    return want;
}

inline TWant Written(const std::string& spelling, const std::string& data)
{
    TWant want;
    want.bytes = data;
    want.kind = TWant::kWritten;
    want.spelling = spelling;
    return want;
}

inline std::map<std::string, int> Counts(const TZip& zip)
{
    std::map<std::string, int> counts;
    for (const auto& entry : zip)
        ++counts[entry.name];
    return counts;
}

// What the zip `bytes` must hold after `data` is written through the item
// names `items` (the last one the item written, those before it the inner
// zips it lies in); none when the chain finds no zip on the way.
inline std::optional<std::vector<TWant>> AfterWrite(const std::string& bytes, const std::vector<std::string>& items,
                                                    std::size_t depth, const std::string& data,
                                                    std::map<std::string, int>* counts)
{
    const auto zip = ReadZip(bytes);
    if (!zip) return std::nullopt;
    *counts = Counts(*zip);
    const auto found = Found(*zip, items[depth]);
    std::vector<TWant> wants;
    const bool leaf = depth + 1 == items.size();
    if (!leaf && found.empty()) return std::nullopt;
    for (std::size_t i = 0; i < zip->size(); ++i) {
        const bool hit = std::find(found.begin(), found.end(), i) != found.end();
        if (!hit) {
            wants.push_back(Kept((*zip)[i]));
        } else if (!leaf && i == found.front()) {
            TWant inner;
            inner.name = (*zip)[i].name;
            inner.kind = TWant::kInner;
            inner.spelling = items[depth];
            auto below = AfterWrite((*zip)[i].bytes, items, depth + 1, data, &inner.innerCounts);
            if (!below) return std::nullopt;
            inner.inner = std::move(*below);
            wants.push_back(std::move(inner));
        } else if (!leaf) {
            wants.push_back(Kept((*zip)[i]));
        }
    }
    if (leaf) wants.push_back(Written(items[depth], data));
    return wants;
}

// A zip that holds what `wants` says (the written entry under the name it
// was written by, "/" for "\\").
inline TZip Materialize(const std::vector<TWant>& wants)
{
    TZip zip;
    for (const auto& want : wants) {
        if (want.kind == TWant::kKept) {
            zip.push_back({want.name, want.bytes});
        } else if (want.kind == TWant::kInner) {
            zip.push_back({want.name, WriteZip(Materialize(want.inner))});
        } else {
            std::string name = want.spelling;
            std::replace(name.begin(), name.end(), '\\', '/');
            zip.push_back({name, want.bytes});
        }
    }
    return zip;
}

// Why the zip `bytes` does not hold what `wants` says, or "" when it does.
inline std::string Differs(const std::string& bytes, const std::vector<TWant>& wants,
                           const std::map<std::string, int>& before, const std::string& where)
{
    std::string why;
    const auto zip = ReadZip(bytes, &why);
    if (!zip) return where + " is no whole zip: " + why;
    std::vector<bool> used(zip->size(), false);
    const auto take = [&](auto match) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < zip->size(); ++i)
            if (!used[i] && match((*zip)[i])) {
                used[i] = true;
                return i;
            }
        return std::nullopt;
    };
    for (const auto& want : wants) {
        if (want.kind == TWant::kKept) {
            if (!take([&](const TEntry& e) { return e.name == want.name && e.bytes == want.bytes; }))
                return where + " lacks its entry \"" + want.name + "\" as it was";
        } else if (want.kind == TWant::kInner) {
            std::string inner;
            if (!take([&](const TEntry& e) {
                    if (e.name != want.name) return false;
                    inner = Differs(e.bytes, want.inner, want.innerCounts, where + "/" + want.name);
                    return inner.empty();
                })) {
                if (inner.empty())
                    inner = where + " lacks the inner zip \"" + want.name + "\" under its own name (" +
                            std::to_string(zip->size()) + " entries)";
                return inner;
            }
        } else {
            const auto at =
                take([&](const TEntry& e) { return e.bytes == want.bytes && Loose(e.name) == Loose(want.spelling); });
            if (!at) return where + " lacks the entry written as \"" + want.spelling + "\"";
        }
    }
    for (std::size_t i = 0; i < zip->size(); ++i)
        if (!used[i]) return where + " holds an entry \"" + (*zip)[i].name + "\" that it should not";
    for (const auto& [name, count] : Counts(*zip)) {
        const auto was = before.find(name);
        if (count > std::max(1, was == before.end() ? 0 : was->second))
            return where + " holds " + std::to_string(count) + " entries named \"" + name + "\"";
    }
    for (const auto& want : wants) {
        if (want.kind == TWant::kKept) continue;
        const auto again = Lookup(*zip, want.spelling);
        if (!again) return where + ": \"" + want.spelling + "\" finds nothing after the write";
        if (want.kind == TWant::kWritten && again->bytes != want.bytes)
            return where + ": \"" + want.spelling + "\" finds \"" + again->name + "\" (" + again->bytes +
                   "), not what was written through it";
        if (want.kind == TWant::kInner && again->name != want.name)
            return where + ": \"" + want.spelling + "\" finds \"" + again->name + "\", not the inner zip \"" +
                   want.name + "\" written back through it";
    }
    return {};
}

} // namespace zip_model
