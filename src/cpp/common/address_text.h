// What counts as an address in settings and on the command line. Strict on
// purpose: text that is neither a well-formed address nor a host name could
// make a program down the line look a name up, or read "127.1" as 127.0.0.1.
#pragma once

#include <QString>

namespace addresstext {

// Four decimal numbers 0-255 joined by dots, without leading zeros or spaces.
bool IsIpv4Address(const QString& text);
// An IPv4 address as above, or an IPv6 address (with a scope after "%" if any).
bool IsIpAddress(const QString& text);
// A host name: dot-separated labels of letters, digits and inner hyphens, each 1-63
// characters, 253 at most; a name that ends in a label of digits must be an IPv4 address.
bool IsHostName(const QString& text);

}  // namespace addresstext
