/*
 * Windows implementations of the IDeviceCheck makers that TolvSimpleAction uses for its
 * identities. Each call returns a new check object, so checks made by separate calls don't share
 * their seen_ text.
 */
#include "cpp/testings/action/device_check.h"
#include "cpp/testings/action/windows/byom_camera_check.h"
#include "cpp/testings/action/windows/byom_microphone_check.h"
#include "cpp/testings/action/windows/cd_driver_check.h"
#include "cpp/testings/action/windows/pc_app_check.h"

std::shared_ptr<IDeviceCheck> MakeCdDriverCheck()
{
    return std::make_shared<CdDriverCheck>();
}

std::shared_ptr<IDeviceCheck> MakeByomMicrophoneCheck()
{
    return std::make_shared<ByomMicrophoneCheck>();
}

std::shared_ptr<IDeviceCheck> MakeByomCameraCheck()
{
    return std::make_shared<ByomCameraCheck>();
}

std::shared_ptr<IDeviceCheck> MakePcAppCheck()
{
    return std::make_shared<PcAppCheck>();
}
