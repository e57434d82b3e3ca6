// The one main of the grouped test programs: `<program> <test name> [QTest arguments]` runs the
// test registered under that name (lettra_test_main.h); without arguments it lists them.

#include "support/lettra_test_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, LettraTest::Main> &registry()
{
    static std::map<std::string, LettraTest::Main> tests;
    return tests;
}

std::string &current()
{
    static std::string name;
    return name;
}

void listTests(std::FILE *out)
{
    for (const auto &[name, main] : registry())
        std::fprintf(out, "%s\n", name.c_str());
}

} // namespace

namespace LettraTest {

bool registerMain(const char *name, Main main)
{
    if (!registry().emplace(name, main).second) {
        std::fprintf(stderr, "test '%s' is registered twice in this program\n", name);
        std::abort();
    }
    return true;
}

const char *currentTestName()
{
    return current().c_str();
}

QStringList childArguments(const QStringList &args)
{
    return QStringList{QString::fromStdString(current())} + args;
}

} // namespace LettraTest

int main(int argc, char **argv)
{
    if (argc < 2) {
        listTests(stdout);
        return 0;
    }
    const auto found = registry().find(argv[1]);
    if (found == registry().end()) {
        std::fprintf(stderr, "%s: no test named '%s'; this program runs:\n", argv[0], argv[1]);
        listTests(stderr);
        return 2;
    }
    current() = found->first;
    // The test sees the program as before, named after the test (the application name, and so
    // the test-mode data folders, are taken from argv[0]), followed by its own arguments.
    std::string program = argv[0];
    const auto slash = program.rfind('/');
    program = (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + found->first;
    std::vector<char *> args;
    args.push_back(program.data());
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    return found->second(argc - 1, args.data());
}
