#include "common/network/socket/certificate_authority.h"

#include <algorithm>

#include "common/constants/vendor_constants.h"
#include "common/farrow_log.h"

namespace dongle {

namespace {

// A byte alphabet needs at most 256 codes.
constexpr uint32_t kMaxSymbols = 256;

struct Node {
    int32_t child[2] = {-1, -1};
    int32_t symbol = -1;  // >= 0 on a leaf
};

class BlockReader {
public:
    BlockReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // A table field of n bytes; it must be followed by at least one more byte.
    bool Field(size_t n, const uint8_t** out)
    {
        if (n >= size_ - pos_) {
            return false;
        }
        *out = data_ + pos_;
        pos_ += n;
        return true;
    }
    const uint8_t* Rest() const { return data_ + pos_; }
    size_t RestSize() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

uint32_t Be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16)
           | (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Adds one code as a path from the root; false when it clashes with the tree so far.
bool AddCode(std::vector<Node>& tree, uint8_t symbol, const uint8_t* bits, uint8_t length)
{
    size_t node = 0;
    for (uint8_t j = 0; j < length; ++j) {
        if (tree[node].symbol >= 0) {
            return false;  // passes through a shorter code's leaf
        }
        const int bit = (bits[j / 8] >> (j % 8)) & 1;
        if (tree[node].child[bit] < 0) {
            tree[node].child[bit] = static_cast<int32_t>(tree.size());
            tree.emplace_back();
        }
        node = static_cast<size_t>(tree[node].child[bit]);
    }
    if (tree[node].symbol >= 0 || tree[node].child[0] >= 0 || tree[node].child[1] >= 0) {
        return false;  // same code twice, or a prefix of a longer one
    }
    tree[node].symbol = symbol;
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> DecodeCertificateBlock(const uint8_t* block, size_t size)
{
    if (block == nullptr) {
        return std::nullopt;
    }
    BlockReader reader(block, size);
    const uint8_t* field = nullptr;
    if (!reader.Field(4, &field)) {
        return std::nullopt;
    }
    const uint32_t symbols = Be32(field);
    if (!reader.Field(4, &field)) {
        return std::nullopt;
    }
    const uint32_t output_length = Be32(field);
    if (symbols > kMaxSymbols) {
        return std::nullopt;
    }
    std::vector<Node> tree(1);
    for (uint32_t i = 0; i < symbols; ++i) {
        const uint8_t* entry = nullptr;
        if (!reader.Field(2, &entry) || entry[1] == 0) {
            return std::nullopt;
        }
        const uint8_t* bits = nullptr;
        if (!reader.Field((entry[1] + 7u) / 8u, &bits) || !AddCode(tree, entry[0], bits, entry[1])) {
            return std::nullopt;
        }
    }
    // Every symbol takes at least one bit, so the stream bounds what can come out.
    const size_t stream_bits = reader.RestSize() * 8;
    if (output_length > stream_bits) {
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    out.reserve(output_length);
    const uint8_t* stream = reader.Rest();
    size_t node = 0;
    for (size_t bit = 0; bit < stream_bits && out.size() < output_length; ++bit) {
        const int step = (stream[bit / 8] >> (bit % 8)) & 1;
        const int32_t next = tree[node].child[step];
        if (next < 0) {
            return std::nullopt;  // a path no code takes
        }
        node = static_cast<size_t>(next);
        if (tree[node].symbol >= 0) {
            out.push_back(static_cast<uint8_t>(tree[node].symbol));
            node = 0;
        }
    }
    if (out.size() != output_length) {
        return std::nullopt;
    }
    return out;
}

std::vector<uint8_t> GetCertificateAuthority()
{
    auto pem = DecodeCertificateBlock(constants::kPackageServerCaBlock, sizeof(constants::kPackageServerCaBlock));
    if (!pem || pem->empty()) {
        FARROW_LOG(Loge, "stored certificate authority block cannot be decoded, size: {}",
                   sizeof(constants::kPackageServerCaBlock));
        return std::vector<uint8_t>();
    }
    return std::move(*pem);
}

}  // namespace dongle
