#pragma once
// Test entry for programs that make web views: the GL context sharing flag
// must be set before the application object exists.

#include "records.h"

#include <QApplication>
#include <QtTest>

#define DLM_TEST_MAIN(TestClass)                                    \
    int main(int argc, char *argv[])                                \
    {                                                               \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); \
        QApplication app(argc, argv);                               \
        registerRecordTypes();                                      \
        TestClass tc;                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                  \
        return QTest::qExec(&tc, argc, argv);                       \
    }
