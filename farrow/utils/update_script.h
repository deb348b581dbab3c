// The update script's lines, as both sessions read them, and the rule that keeps
// the files a script names inside the unpacked package.
#pragma once

#include <string>

namespace dongle {

// One line of an update script: the first two characters select the step, the rest
// is its argument.
struct ScriptLine {
    enum class Kind { Empty, Command, File, Progress, Unknown };
    Kind kind = Kind::Empty;
    std::string argument;
};
// "c:" command, "f:" file, "p:" progress; anything else, and a line shorter than two
// characters, is unknown. The line is taken as read (a trailing CR stays).
ScriptLine ParseScriptLine(const std::string& line);

// A file step's "SOURCE:::DESTINATION", split at the first ":::"; false without one.
bool SplitFileArgument(const std::string& argument, std::string* source, std::string* destination);

// A decimal integer as the standard conversion reads one: leading blanks and a sign,
// then digits; what follows them is ignored. false with the reason otherwise.
bool ParseProgress(const std::string& text, int* value, std::string* why);

// The file a script's source names, inside the unpacked package directory dir: no
// absolute path, no ".." step, and no link that leads out of dir. path gets the
// resolved file; false with the reason otherwise. Whether it is a readable regular file
// is for the sender to check on the descriptor it opens.
bool ResolvePackageSource(const std::string& dir, const std::string& source, std::string* path, std::string* why);

}  // namespace dongle
