#include "cpp/logget/capture_result.h"

int FinishedCode(CaptureResult result)
{
    return static_cast<int>(result);
}
