#include "cpp/logget/capture_result.h"

int FinishedCode(CaptureResult result)
{
    return result == CaptureResult::kCompletedWithFailedFiles ? FinishedCode(CaptureResult::kCompleted)
                                                              : static_cast<int>(result);
}
