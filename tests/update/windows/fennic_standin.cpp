// The logging library's interface as console lines on stderr, for the Windows
// tests of the update library.
// This library is what the tests link as fennic: its functions are exported.
#define FENNIC_BUILDING

#include <cstdio>

#include "fennic/fennic.h"

namespace fennic {
namespace v3 {

namespace {

Level g_level = Info;

void Line(Level level, char letter, const char* file, int line, const char* function, const char* tag,
          const char* message)
{
    if (level >= g_level) {
        std::fprintf(stderr, "[%c][%s:%s:%d:%s()] %s\n", letter, tag, file, line, function, message);
    }
}

}  // namespace

void Init(const char*) {}
void Log(Level level, const char* message)
{
    if (level >= g_level) {
        std::fprintf(stderr, "%s\n", message);
    }
}
void Logt(const char* f, int l, const char* fn, const char* t, const char* m)
{
    Line(Trace, 'T', f, l, fn, t, m);
}
void Logd(const char* f, int l, const char* fn, const char* t, const char* m)
{
    Line(Debug, 'D', f, l, fn, t, m);
}
void Logi(const char* f, int l, const char* fn, const char* t, const char* m)
{
    Line(Info, 'I', f, l, fn, t, m);
}
void Logw(const char* f, int l, const char* fn, const char* t, const char* m)
{
    Line(Warn, 'W', f, l, fn, t, m);
}
void Loge(const char* f, int l, const char* fn, const char* t, const char* m)
{
    Line(Error, 'E', f, l, fn, t, m);
}
void Logc(const char* f, int l, const char* fn, const char* t, const char* m)
{
    Line(Critical, 'C', f, l, fn, t, m);
}
void SetLevel(Level level)
{
    g_level = level;
}
void Flush()
{
    std::fflush(stderr);
}
const char* GetLogFileDirectory()
{
    return "";
}
void SetCurrentThreadName(const char*) {}

}  // namespace v3
}  // namespace fennic
