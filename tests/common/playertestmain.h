#pragma once
// Test entry for programs that run the player: GL context sharing must be set
// before the application object exists, libmpv needs the C numeric locale,
// and there is no sound device in the test environment.

#include "records.h"

#include <QApplication>
#include <QtTest>

#include <clocale>

#define QUENLORA_PLAYER_TEST_MAIN(TestClass)                    \
    int main(int argc, char **argv)                             \
    {                                                           \
        QApplication::setAttribute(Qt::AA_ShareOpenGLContexts); \
        qputenv("QUENLORA_MPV_TEST_OUTPUT", "audio-null");      \
        QApplication app(argc, argv);                           \
        std::setlocale(LC_NUMERIC, "C");                        \
        registerRecordTypes();                                  \
        TestClass test;                                         \
        return QTest::qExec(&test, argc, argv);                 \
    }
