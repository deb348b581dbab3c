// The command line as text (linux/cli_arguments.cpp, windows/cli_arguments.cpp).
#pragma once

#include <QStringList>

// Every argument, the program's name first. On Windows they come from the wide
// command line, so a path in any script survives; argv holds only the ANSI code page.
QStringList cliArguments(int argc, char** argv);
