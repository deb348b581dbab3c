// Public interface of the fennic logging library.
#pragma once

#if defined(_WIN32)
#  if defined(FENNIC_BUILDING)
// Defined while the library itself is built, so these functions are exported from the DLL.
#    define FENNIC_API __declspec(dllexport)
#  else
// Code that uses the library imports the same functions from the DLL.
#    define FENNIC_API __declspec(dllimport)
#  endif
#else
// Default visibility keeps the functions exported even in a build that hides symbols by default.
#  define FENNIC_API __attribute__((visibility("default")))
#endif

namespace fennic {
namespace v3 {

// Log and SetLevel cast these values straight to spdlog's level_enum, so the order must stay
// trace, debug, info, warn, err, critical, off.
enum Level : int {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
    Critical = 5,
    Off = 6,
};

FENNIC_API void Init(const char* app);
FENNIC_API void Log(Level level, const char* message);
// Each of these takes a message that is already formatted, along with its source location and tag.
FENNIC_API void Logt(const char* file, int line, const char* function, const char* tag, const char* message);
FENNIC_API void Logd(const char* file, int line, const char* function, const char* tag, const char* message);
FENNIC_API void Logi(const char* file, int line, const char* function, const char* tag, const char* message);
FENNIC_API void Logw(const char* file, int line, const char* function, const char* tag, const char* message);
FENNIC_API void Loge(const char* file, int line, const char* function, const char* tag, const char* message);
FENNIC_API void Logc(const char* file, int line, const char* function, const char* tag, const char* message);
FENNIC_API void SetLevel(Level level);
FENNIC_API void Flush();
// Pointer stays valid until the library is unloaded.
FENNIC_API const char* GetLogFileDirectory();
// Names only the calling thread.
FENNIC_API void SetCurrentThreadName(const char* name);

}  // namespace v3
}  // namespace fennic
