// Dongle addresses for the gtest end-to-end programs.
#pragma once

#include <QString>

namespace e2e {

// A 127.x.y.z address derived from the running test's full name, so tests
// running in parallel never share a dongle address.
QString AddressForCurrentTest();

}  // namespace e2e
