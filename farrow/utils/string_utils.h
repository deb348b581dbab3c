// Small text helpers of the dongle update library.
#pragma once

#include <string>
#include <vector>

namespace dongle {

// Pieces before each separator are kept, empty ones included; the piece after the last
// separator only when it is not empty; a text yielding no piece gives one empty piece.
// "a;b;" -> {a, b}; "a;;b" -> {a, "", b}; "" -> {""}.
std::vector<std::string> Split(const std::string& text, char separator);

}  // namespace dongle
