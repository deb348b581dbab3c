/*
 * Gives the phrase that messages use for each kind of file found at a path.
 */
#include "cpp/common/own_file.h"

namespace ownfile {

const char* KindText(Kind kind)
{
    switch (kind) {
        case Kind::Missing: return "missing";
        case Kind::Regular: return "a regular file";
        case Kind::Directory: return "a folder";
        case Kind::Link: return "a symbolic link";
        case Kind::Pipe: return "a named pipe";
        case Kind::Device: return "a device";
        case Kind::Socket: return "a socket";
        case Kind::Unknown: break;
    }
    // Reached for Unknown and for any value outside the listed kinds.
    return "of an unknown kind";
}

}  // namespace ownfile
