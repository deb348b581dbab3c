// The certificate authority trusted for the package server's TLS, kept in the program
// as a Huffman-coded block (tools/ca_block/make_ca_block.py makes one from a PEM file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace dongle {

// Decodes a block: symbol count and output length (4 bytes each, big-endian), the code
// table (symbol, code length in bits, the code bits least significant first), then the
// bit stream. None when the block is malformed: a field without a byte after it, a
// bad or clashing code, a stream that leaves the code tree or ends early.
std::optional<std::vector<uint8_t>> DecodeCertificateBlock(const uint8_t* block, size_t size);

// PEM text of the stored block; empty (and logged) when it cannot be decoded.
std::vector<uint8_t> GetCertificateAuthority();

}  // namespace dongle
