// Entry point of the end-to-end test programs: one Application with a
// private data directory for the whole process (ctest runs each case in a
// process of its own).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>

#include "application.h"
#include "cpp/app_settings.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // No window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir data;
    if (!data.isValid()) {
        std::fprintf(stderr, "no temporary data directory\n");
        return 1;
    }
    Application app(argc, argv, data.path());
    AppSettings::checkConfig();
    return RUN_ALL_TESTS();
}
