// Logging sink for the fuzz targets: the library's log lines are dropped, so fuzzing
// measures the code under test rather than console output.
#include "fennic/fennic.h"

namespace fennic {
namespace v3 {

void Init(const char*) {}
void Log(Level, const char*) {}
void Logt(const char*, int, const char*, const char*, const char*) {}
void Logd(const char*, int, const char*, const char*, const char*) {}
void Logi(const char*, int, const char*, const char*, const char*) {}
void Logw(const char*, int, const char*, const char*, const char*) {}
void Loge(const char*, int, const char*, const char*, const char*) {}
void Logc(const char*, int, const char*, const char*, const char*) {}
void SetLevel(Level) {}
void Flush() {}
const char* GetLogFileDirectory()
{
    return "";
}
void SetCurrentThreadName(const char*) {}

}  // namespace v3
}  // namespace fennic
