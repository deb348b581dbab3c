// Registry record of one plugged dongle.
#pragma once

#include <memory>
#include <string>

#include "farrow/communication_mode.h"
#include "farrow/dongle_type.h"
#include "farrow/i_session.h"

namespace dongle {

struct Dongle {
    DongleType type = DongleType::Unknow;
    CommunicationMode mode = CommunicationMode::Unknown;
    std::string hub;
    // Empty until the dongle is ready.
    std::shared_ptr<ISession> session;
    // Model name from the manufacturer descriptor, or the type's text.
    std::string name;
};

}  // namespace dongle
