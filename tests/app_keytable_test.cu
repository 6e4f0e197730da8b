// The one key table against every place a user meets the keys: the file, the command line,
// the checks, the unknown-key warnings, --help and the README's table.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "app/run/tovcufracls_help.h"
#include "app/run/tovcufracls_parseinputfile.h"
#include "tests/app_inputfields.h"

using namespace tovcuda::fractallevelset;

namespace {

class KeyTable : public apptest::inputparse {
protected:
    KeyTable() : inputparse("app_keytable_") {}
};

// A value of the key's type that is not its default.
std::string other_value(const inputkey& k)
{
    switch (k.type) {
        case inputkey_int: return k.hi < 7 ? std::to_string(k.hi) : "7";
        case inputkey_float: return "0.25";
        case inputkey_bool: return "yes";
        case inputkey_vector: return "(0.5, -2, 3)";
        case inputkey_path: return "picture.png";
    }
    return "";
}

std::string captured(void (*print)(FILE*))
{
    FILE* f = std::tmpfile();
    print(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

}  // namespace

// Each key is read from a file and from an override into its own field and no other, and its
// default as the table spells it reads back as the default.
TEST_F(KeyTable, EveryKeySetsItsFieldFromTheFileAndTheCommandLine)
{
    int n = 0;
    const inputkey* keys = inputkey_table(&n);
    const inputpars defaults;
    for (int i = 0; i < n; ++i) {
        const inputkey& k = keys[i];
        for (int source = 0; source < 2; ++source) {
            const std::string how = std::string(k.name) + (source == 0 ? " (file)" : " (override)");
            const std::string value = other_value(k);
            const apptest::parsed p = source == 0 ? from_file(k.name, value)
                                                  : from_override(k.name, value);
            ASSERT_EQ(p.status, 1) << how << ": " << p.out;
            EXPECT_EQ(p.out + p.err, "") << how;
            EXPECT_NE(apptest::field_text(k, p.pars), apptest::field_text(k, defaults)) << how;
            for (int j = 0; j < n; ++j) {
                if (j == i) continue;
                // printable is a recipe: it sets the keys of a print-ready solid (its own test
                // below checks which, and that a key the job sets wins).
                if (std::string(k.name) == "printable") continue;
                EXPECT_EQ(apptest::field_text(keys[j], p.pars),
                          apptest::field_text(keys[j], defaults))
                    << how << " changed " << keys[j].name;
            }
        }
        if (k.type == inputkey_path) {
            EXPECT_STREQ(defaults.*k.pathfield, "") << k.name;
            continue;
        }
        const apptest::parsed d = from_file(k.name, k.value);
        ASSERT_EQ(d.status, 1) << k.name << " = " << k.value;
        EXPECT_EQ(apptest::field_text(k, d.pars), apptest::field_text(k, defaults))
            << k.name << ": the table's default is not inputpars()'s";
    }
}

// A key in another letter case is unknown, and the warning points to the key; an int key's
// range is the one the checks refuse.
TEST_F(KeyTable, EveryKeyIsNamedByTheWarningsAndChecked)
{
    int n = 0;
    const inputkey* keys = inputkey_table(&n);
    for (int i = 0; i < n; ++i) {
        const inputkey& k = keys[i];
        std::string other = k.name;
        other[0] = char(other[0] ^ 0x20);
        const apptest::parsed p = from_file(other, other_value(k));
        EXPECT_EQ(p.status, 1) << other;
        EXPECT_EQ(p.err, "parse_input warning: unknown key " + other + " (did you mean " + k.name +
                             "? keys are case-sensitive)\n");
        if (k.type != inputkey_int || k.refusal == nullptr) continue;
        for (const long bad : {long(k.lo) - 1, long(k.hi) + 1}) {
            if (bad < INT_MIN || bad > INT_MAX) continue;
            inputpars pars;
            pars.*k.intfield = int(bad);
            testing::internal::CaptureStdout();
            EXPECT_EQ(inputpars_check(pars), -1) << k.name << " = " << bad;
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(out, "inputmain error: " + std::string(k.name) + " = " + std::to_string(bad) +
                               " " + k.refusal + "\n");
        }
        inputpars pars;
        pars.*k.intfield = k.lo;
        EXPECT_EQ(inputpars_check(pars), 1) << k.name << " = " << k.lo;
    }
}

// --help shows every key with its type, default and meaning, and the README's table is the
// table the program prints.
TEST_F(KeyTable, HelpAndReadmeListEveryKey)
{
    const apptest::run_result help = shell(program() + " --help");
    ASSERT_EQ(help.status, 0);
    const std::string readme = apptest::slurp(std::string(TOVCU_TEST_SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(readme.empty());
    int n = 0;
    const inputkey* keys = inputkey_table(&n);
    for (int i = 0; i < n; ++i) {
        const inputkey& k = keys[i];
        const size_t at = help.out.find("\n  " + std::string(k.name) + " ");
        ASSERT_NE(at, std::string::npos) << k.name << " missing from --help";
        const std::string line = help.out.substr(at + 1, help.out.find('\n', at + 1) - at - 1);
        for (const char* part : {inputkey_typename(k.type), k.value, k.meaning}) {
            EXPECT_NE(line.find(std::string(" ") + part), std::string::npos)
                << k.name << ": --help line lacks " << part << "\n"
                << line;
        }
        EXPECT_NE(readme.find("\n| `" + std::string(k.name) + "` | "), std::string::npos)
            << k.name << " missing from the README's key table";
    }
    const std::string table = captured(print_key_markdown);
    EXPECT_NE(readme.find("\n\n" + table + "\n"), std::string::npos)
        << "the README's key table should read, as a paragraph of its own:\n"
        << table;
}

// The command line takes every key as the program runs: a bad value is refused by name.
TEST_F(KeyTable, EveryKeyIsAnOverrideOfTheProgram)
{
    write("job.inp", "operatingmode = 2\nNx = 2\nNy = 2\nNz = 2\n");
    int n = 0;
    const inputkey* keys = inputkey_table(&n);
    std::string args;
    for (int i = 0; i < n; ++i) {
        if (keys[i].type == inputkey_path) continue;  // any text is a path
        args += std::string(" ") + keys[i].name + "=@";
    }
    const apptest::run_result r = shell(program() + " job.inp x.stl" + args + " 2>err.txt");
    EXPECT_EQ(r.status, 1);
    for (int i = 0; i < n; ++i) {
        if (keys[i].type == inputkey_path) continue;
        EXPECT_NE(r.out.find(std::string("parse_input error: ") + keys[i].name + " = @ is not"),
                  std::string::npos)
            << keys[i].name;
    }
    EXPECT_EQ(read("err.txt"), "");
}

// printable sets closesurface, cleanmesh, binarystl, isolevel and minpiece, except where the
// job sets them itself.
TEST_F(KeyTable, PrintableSetsItsRecipeUnlessTheJobSetsAKey)
{
    const apptest::parsed all = from_file("printable", "1");
    ASSERT_EQ(all.status, 1) << all.out;
    EXPECT_TRUE(all.pars.closesurface);
    EXPECT_TRUE(all.pars.cleanmesh);
    EXPECT_TRUE(all.pars.binarystl);
    EXPECT_EQ(all.pars.isolevel, tovcuda::fractallevelset::printable_isolevel);
    EXPECT_EQ(all.pars.minpiece, tovcuda::fractallevelset::printable_minpiece);
    write("job.inp", "printable = 1\nbinarystl = 0\nisolevel = 0.01\n");
    const apptest::parsed own = parse(nullptr);
    ASSERT_EQ(own.status, 1) << own.out;
    EXPECT_FALSE(own.pars.binarystl);
    EXPECT_EQ(own.pars.isolevel, 0.01f);
    EXPECT_TRUE(own.pars.closesurface);
}
