// Fans USB attach and remove notifications out to handlers, in the order they were added.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "farrow/usb_info.h"

namespace dongle {

class UsbNotifier {
public:
    using Handler = std::function<void(const std::string& id, const UsbInfo& info)>;

    UsbNotifier();
    ~UsbNotifier();

    void AddAttachHandler(Handler handler);
    void AddRemoveHandler(Handler handler);
    // Handlers run on the caller's thread.
    void NotifyAttach(const std::string& id, const UsbInfo& info) const;
    void NotifyRemove(const std::string& id, const UsbInfo& info) const;

private:
    std::vector<Handler> attach_handlers_;
    std::vector<Handler> remove_handlers_;
};

}  // namespace dongle
