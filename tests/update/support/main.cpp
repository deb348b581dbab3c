// Test entry: library logging goes to the console at info, where LogCapture reads it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fennic/fennic.h"

int main(int argc, char** argv)
{
    setenv("FENNIC_SINKS", "console", 1);
    setenv("FENNIC_LEVEL", "info", 1);
    fennic::v3::Init("farrow_tests");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
