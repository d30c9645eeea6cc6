#pragma once
// A held-zip test that makes trees of zips with Python and reads them back:
// a zip of entries (a zip inside made by make(entries)), the entries of a
// zip at a path of items inside it, and the script lines that mount, write
// and read items by the names a script gives them.

#include "HeldZipTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

class TZipTreeTest : public TClosingFolderZipTest {
protected:
    explicit TZipTreeTest(const std::string& prefix) : TClosingFolderZipTest(prefix) {}

    // `zip` holds o.txt and inner.zip = {i.txt}, inner.zip holding
    // deep.zip = {d.txt} too when `deep`; each entry holds its name.
    void MakeTree(const std::string& zip, bool deep = false)
    {
        MakeZip(zip, {{"'o.txt'", "b'o.txt'"},
                      {"'inner.zip'", deep ? "make([('i.txt', b'i.txt'), ('deep.zip', make([('d.txt', b'd.txt')]))])"
                                           : "make([('i.txt', b'i.txt')])"}});
    }
    // A zip of the entries, each holding the bytes given (Python
    // expressions, which may call make(entries) for a zip inside).
    void MakeZip(const std::string& zip, const std::vector<std::pair<std::string, std::string>>& entries)
    {
        std::string program = "import io, zipfile\n"
                              "def make(entries):\n"
                              "    b = io.BytesIO()\n"
                              "    with zipfile.ZipFile(b, 'w') as z:\n"
                              "        for name, data in entries:\n"
                              "            z.writestr(name, data)\n"
                              "    return b.getvalue()\n"
                              "open('" +
                              zip + "', 'wb').write(make([";
        for (const auto& [name, data] : entries)
            program += "(" + name + ", " + data + "), ";
        program += "]))\n";
        ASSERT_TRUE(Python(program)) << Read("py.out");
    }

    // The entries of the zip at `path` inside `zip` ("" for `zip` itself,
    // "inner.zip", "inner.zip|deep.zip"), each zip on the way checked, as
    // "name=bytes" (or "bad: ..." when one is no whole zip).
    std::string Tree(const std::string& zip, const std::string& path = "")
    {
        std::string program =
            "import io, zipfile\ntry:\n    z = zipfile.ZipFile('" + zip + "')\n    assert z.testzip() is None\n";
        for (std::size_t at = 0; at < path.size();) {
            const std::size_t bar = path.find('|', at);
            std::string part = path.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
            for (std::size_t b = part.find('\\'); b != std::string::npos; b = part.find('\\', b + 2))
                part.insert(b, "\\");
            program += "    z = zipfile.ZipFile(io.BytesIO(z.read('" + part + "')))\n    assert z.testzip() is None\n";
            at = bar == std::string::npos ? path.size() : bar + 1;
        }
        program += "    print(' '.join(i.filename + ('=' + z.read(i).decode('latin-1') if not "
                   "i.filename.lower().endswith('.zip') else '') for i in z.infolist()), end='')\n"
                   "except Exception as e:\n    print('bad:', e, end='')\n";
        if (!Python(program)) return "python failed: " + Read("py.out");
        return Read("py.out");
    }

    // A mount of what the name leads to as the script names it ("o://inner.zip").
    static std::string MountAt(const std::string& prefix, const std::string& name,
                               const std::string& mode = "readWrite")
    {
        return "al mount \"zip\" \"" + prefix + "\" \"" + name + "\" \"" + mode + "\"\n";
    }
    static std::string WriteText(const std::string& name, const std::string& text)
    {
        return "fs file \"" + name + "\" write \"" + text + "\"\n";
    }
    // The bytes of the item, in hex, into the variable.
    static std::string ReadInto(const std::string& var, const std::string& name)
    {
        return "$simple $" + var + " = (stream to byte string (fs file \"" + name + "\" read))\n";
    }

    void ExpectFailure(std::uint32_t handle, const std::string& name, const std::string& message,
                       const std::string& script)
    {
        ASSERT_NE(handle, 0u) << script;
        const TExceptionInfo info = k.Exception(handle);
        EXPECT_EQ(info.name, name) << script;
        EXPECT_EQ(info.message, message) << script;
    }
};

} // namespace e2e
