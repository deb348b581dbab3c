// Marlix's own package and authentication constants.
//
// A vendor build replaces this file as a whole (CMake option FARROW_VENDOR_CONSTANTS)
// with a header that defines the same names. The private halves that match the keys
// below are test material only: tests/fixtures/farrow/*.TEST-ONLY.pem.
#pragma once

// kPackageServerCaBlock: the certificate authority that the package server's TLS
// certificate chains to (tests/fixtures/farrow/test_ca_cert.pem), made by
// tools/ca_block/make_ca_block.py. A vendor header brings its own block the same way.
#include "common/constants/project_ca_block.h"

namespace dongle {
namespace constants {

// Update archive password pieces (16 printable characters each). The second piece is
// shifted when the password is built, so keep it alphanumeric: the shifted characters
// then stay printable.
inline constexpr char kPasswordPieceOne[] = "EVXUewjCPP4hHsrW";
inline constexpr char kPasswordPieceTwo[] = "NuPYvnc3ylhsRLlh";

// 1024-bit RSA key that checks the "sign" file of an update package.
inline constexpr char kUpdateVerifyKeyPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQD22P0JtPsVj/tTKjj1PW4VQkU6\n"
    "0WG7kZHH2YCh7jaoRuKBCK/6Nfacv+vwGwl8vCxShqdn1v6zndLOK0aLZ58AUA3U\n"
    "NgXJfzO8fEN+C3iPFfcttOMIR9VJgDjH4RELp1CI328ZzziEr9O/EP4fGPTn2bfY\n"
    "TwCq6oEwDdLDj8TpBQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

// Salts of the identity digest in the dongle key exchange: the long one for identities
// of odd length, the short one for even length. They must equal the dongle firmware's.
inline constexpr unsigned char kIdentitySaltOdd[64] = {
    0xaf, 0x48, 0xcd, 0x28, 0xc2, 0xc1, 0x63, 0x4f, 0x73, 0xf7, 0xe1, 0xcd, 0xc9, 0x06, 0x01, 0x2d,
    0x2d, 0x1a, 0x34, 0xb9, 0xca, 0x7e, 0x9b, 0x54, 0x26, 0x68, 0xb5, 0x2d, 0x5d, 0x3f, 0xc0, 0x02,
    0xdb, 0x36, 0x59, 0x47, 0xf0, 0xd3, 0x9d, 0x9d, 0xc2, 0x39, 0xda, 0xa5, 0xc3, 0x73, 0x1f, 0x67,
    0xf5, 0x1f, 0x37, 0x03, 0x38, 0x34, 0x78, 0x38, 0x90, 0x8b, 0x1c, 0x25, 0x20, 0x4a, 0xc2, 0xc7,
};
inline constexpr unsigned char kIdentitySaltEven[16] = {
    0xb5, 0x94, 0x9d, 0xa1, 0xed, 0xf8, 0x12, 0xee, 0xee, 0xdd, 0x61, 0x56, 0xf9, 0xde, 0x67, 0x8c,
};

}  // namespace constants
}  // namespace dongle
