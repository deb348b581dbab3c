// Descriptor set for Lwip_select. It always holds at least the bridge's own
// fixed set (sockets 0 to 49), since a bridge library may read or copy back
// that whole set whatever count it is given; it grows beyond that for higher
// socket numbers, so a connection on one still sees its data.
#pragma once

#include <cstddef>
#include <vector>

namespace Mq {

class LwipFdSet {
public:
    // Sockets the bridge's fixed descriptor set holds.
    static constexpr int kFixedSetSockets = 50;

    void Add(int s);
    bool Has(int s) const;
    // One more than the largest socket added; 0 when empty.
    int Count() const { return count_; }
    // The bits, grown to hold `count` sockets, for Lwip_select to read and
    // rewrite.
    unsigned char* Data(int count);
    // Bytes behind Data().
    size_t Size() const { return bits_.size(); }

private:
    std::vector<unsigned char> bits_ = std::vector<unsigned char>((kFixedSetSockets + 7) / 8, 0);
    int count_ = 0;
};

}  // namespace Mq
