// main() for bench tests that need the running Application (settings, the
// application data directory) in a private temporary data directory.
#pragma once

#include <QTemporaryDir>
#include <QtTest>

#include "application.h"
#include "cpp/app_settings.h"

#define BENCH_APP_TEST_MAIN(TestObject)                                                \
  int main(int argc, char** argv)                                                      \
  {                                                                                    \
    QTemporaryDir data_dir;                                                            \
    Application app(argc, argv, data_dir.path());                                      \
    AppSettings::checkConfig();                                                        \
    /* No test may reach for a real dongle. */                                         \
    app.setConfigValue(QStringLiteral("server/ip_addr"), QStringLiteral("127.0.0.1")); \
    TestObject test;                                                                   \
    QTEST_SET_MAIN_SOURCE_PATH                                                         \
    return QTest::qExec(&test, argc, argv);                                            \
  }
