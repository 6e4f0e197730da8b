#ifndef TESTS_APP_INPUTFIELDS_H
#define TESTS_APP_INPUTFIELDS_H

// The tests of the input keys: the field a key sets, as comparable text, and the run of one
// key = value through the file reader or the command-line overrides.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/run/tovcufracls_parseinputfile.h"
#include "tests/app_scratchdir.h"

namespace apptest {

// The value of key k's field in p, exactly (floats in hexadecimal).
inline std::string field_text(const tovcuda::fractallevelset::inputkey& k,
                              const tovcuda::fractallevelset::inputpars& p)
{
    using namespace tovcuda::fractallevelset;
    char text[128];
    switch (k.type) {
        case inputkey_int: std::snprintf(text, sizeof(text), "%d", p.*k.intfield); break;
        case inputkey_float:
            std::snprintf(text, sizeof(text), "%a", double(p.*k.floatfield));
            break;
        case inputkey_bool: return p.*k.boolfield ? "true" : "false";
        case inputkey_vector: {
            const tovcuda::cuvec3f& v = p.*k.vectorfield;
            std::snprintf(text, sizeof(text), "(%a, %a, %a)", double(v.x), double(v.y),
                          double(v.z));
            break;
        }
        case inputkey_path: return p.*k.pathfield;
    }
    return text;
}

inline const tovcuda::fractallevelset::inputkey& key_named(const std::string& name)
{
    int n = 0;
    const tovcuda::fractallevelset::inputkey* keys = tovcuda::fractallevelset::inputkey_table(&n);
    for (int i = 0; i < n; ++i) {
        if (name == keys[i].name) return keys[i];
    }
    ADD_FAILURE() << "no key " << name;
    return keys[0];
}

// What parse_input made of one entry: its result and the lines on standard output and error.
struct parsed {
    int status;
    tovcuda::fractallevelset::inputpars pars;
    std::string out, err;
};

// Parses one entry (key and value may hold any bytes) from the default parameters, either as
// the line "key = value" of a file or as a command-line override after an empty file.
class inputparse : public scratchdir {
protected:
    explicit inputparse(std::string tag) : scratchdir(std::move(tag)) {}

    parsed from_file(const std::string& key, const std::string& value) const
    {
        write("job.inp", key + " = " + value + "\n");
        return parse(nullptr);
    }

    parsed from_override(const std::string& key, const std::string& value) const
    {
        using namespace tovcuda::fractallevelset;
        write("job.inp", "");
        inputlist overrides;
        if (key.find('\0') == std::string::npos && value.find('\0') == std::string::npos) {
            // A text argv can carry goes the way the command line takes it.
            EXPECT_EQ(append_override((key + "=" + value).c_str(), &overrides), 1);
        } else {
            tov::tovarray<tov::tovstring> entry;
            entry.resize(2);
            entry[0].resize(int(key.size()));
            std::memcpy(entry[0].cstring, key.data(), key.size());
            entry[1].resize(int(value.size()));
            std::memcpy(entry[1].cstring, value.data(), value.size());
            overrides.append(entry);
        }
        return parse(&overrides);
    }

    parsed parse(const tovcuda::fractallevelset::inputlist* overrides) const
    {
        parsed r;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        r.status = tovcuda::fractallevelset::parse_input(path("job.inp").c_str(), &r.pars,
                                                         overrides);
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        return r;
    }
};

}  // namespace apptest

#endif
