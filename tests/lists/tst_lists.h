#pragma once

class QObject;

// The test classes of this executable, run in turn by its main().
QObject *makeSelectionTest();
QObject *makeListTest();
QObject *makeCountsTest();
