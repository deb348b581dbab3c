/*
 * Builds the argument list from the process's wide-character command line, so characters outside
 * the local code page survive. argc and argv are used only when that split fails.
 */
#include "cli_arguments.h"

#include <windows.h>

// After windows.h, whose types it uses.
#include <shellapi.h>

QStringList cliArguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    QStringList args;
    if (wide == nullptr) {
        for (int i = 0; i < argc; ++i) {
            args << QString::fromLocal8Bit(argv[i]);
        }
        return args;
    }
    for (int i = 0; i < count; ++i) {
        args << QString::fromWCharArray(wide[i]);
    }
    ::LocalFree(wide);
    return args;
}
