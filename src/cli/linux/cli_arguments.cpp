/*
 * Turns argv into a QStringList, decoding each argument from the local 8-bit encoding.
 */
#include "cli_arguments.h"

QStringList cliArguments(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    return args;
}
