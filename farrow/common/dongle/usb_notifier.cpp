/*
 * Holds attach and remove handler lists and calls each list in order with the device id and its
 * USB info.
 */
#include "common/dongle/usb_notifier.h"

#include <cassert>
#include <utility>

#include "common/farrow_log.h"

namespace dongle {

UsbNotifier::UsbNotifier()
{
    FARROW_LOG(Logi, "UsbNotifier create!");
}

UsbNotifier::~UsbNotifier()
{
    FARROW_LOG(Logi, "UsbNotifier destory!");
}

void UsbNotifier::AddAttachHandler(Handler handler)
{
    // The check runs only in debug builds. In release builds an empty handler is stored and throws
    // std::bad_function_call when notified.
    assert(handler);
    attach_handlers_.push_back(std::move(handler));
}

void UsbNotifier::AddRemoveHandler(Handler handler)
{
    assert(handler);
    remove_handlers_.push_back(std::move(handler));
}

void UsbNotifier::NotifyAttach(const std::string& id, const UsbInfo& info) const
{
    // The handler lists carry no lock, so adding handlers and notifying on different threads at
    // once needs ordering outside this class.
    for (const auto& handler : attach_handlers_) {
        handler(id, info);
    }
}

void UsbNotifier::NotifyRemove(const std::string& id, const UsbInfo& info) const
{
    for (const auto& handler : remove_handlers_) {
        handler(id, info);
    }
}

}  // namespace dongle
