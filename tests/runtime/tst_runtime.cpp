// Runs the runtime area's test classes: the runtime registry and the core providers.

#include "support/lettra_test_main.h"
#include "tst_runtime.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

LETTRA_TEST_CUSTOM_MAIN(tst_runtime)
{
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (auto make : {makeRegistryTest, makeProvidersTest}) {
        std::unique_ptr<QObject> test(make());
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures;
}
