#pragma once

// Test programs share one executable per group (see lettra_add_test in cmake/LettraTargets.cmake)
// and one main (lettra_test_main.cpp): the program's first argument names the test to run, the
// rest go to QTest::qExec. Each test file registers itself under its CTest name with one of the
// macros below instead of Qt's QTEST_MAIN, QTEST_GUILESS_MAIN or QTEST_APPLESS_MAIN; they set up
// exactly what Qt 6.4's macros set up (the test's initMain, the application object with its
// attributes, the main source path for QFINDTESTDATA), decided by the Qt modules the test file
// is compiled against, as Qt's are.

#include <QStringList>
#include <QtTest/qtest.h>

namespace LettraTest {

using Main = int (*)(int argc, char **argv);

// Registers `main` under `name`; the macros below call it before main(). Returns true.
bool registerMain(const char *name, Main main);

// The name of the test this process runs ("" before main()).
const char *currentTestName();

// Arguments that start this same test again in a child process with `args` after its name
// (for QProcess::start(QCoreApplication::applicationFilePath(), ...)).
QStringList childArguments(const QStringList &args);

} // namespace LettraTest

#define LETTRA_TEST_QAPP_SETUP(klaz)                                                              \
    klaz app(argc, argv);                                                                         \
    app.setAttribute(Qt::AA_Use96Dpi, true);

#if defined(QT_WIDGETS_LIB)
#  define LETTRA_TEST_MAIN_SETUP() LETTRA_TEST_QAPP_SETUP(QApplication) QTEST_DISABLE_KEYPAD_NAVIGATION
#elif defined(QT_GUI_LIB)
#  define LETTRA_TEST_MAIN_SETUP() LETTRA_TEST_QAPP_SETUP(QGuiApplication)
#else
#  define LETTRA_TEST_MAIN_SETUP() LETTRA_TEST_QAPP_SETUP(QCoreApplication)
#endif

#ifdef QT_TESTCASE_BUILDDIR
#  define LETTRA_TEST_SET_MAIN_SOURCE_PATH QTest::setMainSourcePath(__FILE__, QT_TESTCASE_BUILDDIR);
#else
#  define LETTRA_TEST_SET_MAIN_SOURCE_PATH QTest::setMainSourcePath(__FILE__);
#endif

// A test's own main: `LETTRA_TEST_CUSTOM_MAIN(tst_name) { ... }` with `argc` and `argv` in scope
// (argv[0] ends in the test's name, so the application is named after the test as before).
#define LETTRA_TEST_CUSTOM_MAIN(name)                                                             \
    static int lettraTestMain_##name(int argc, char **argv);                                      \
    [[maybe_unused]] static const bool lettraTestRegistered_##name =                              \
        ::LettraTest::registerMain(#name, &lettraTestMain_##name);                                \
    static int lettraTestMain_##name(int argc, char **argv)

#define LETTRA_TEST_MAIN_WRAPPER(name, TestObject, ...)                                          \
    LETTRA_TEST_CUSTOM_MAIN(name)                                                                 \
    {                                                                                             \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                        \
        __VA_ARGS__                                                                               \
        TestObject tc;                                                                            \
        LETTRA_TEST_SET_MAIN_SOURCE_PATH                                                          \
        return QTest::qExec(&tc, argc, argv);                                                     \
    }

// As QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN, registered under the CTest name.
#define LETTRA_TEST_MAIN(name, TestObject)                                                        \
    LETTRA_TEST_MAIN_WRAPPER(name, TestObject, LETTRA_TEST_MAIN_SETUP())
#define LETTRA_TEST_GUILESS_MAIN(name, TestObject)                                                \
    LETTRA_TEST_MAIN_WRAPPER(name, TestObject, LETTRA_TEST_QAPP_SETUP(QCoreApplication))
#define LETTRA_TEST_APPLESS_MAIN(name, TestObject) LETTRA_TEST_MAIN_WRAPPER(name, TestObject)
