// Descriptor set for Lwip_select, sized for the sockets put in it: a bridge
// socket of any number can be waited on (a fixed set would leave out the
// higher numbers, and a connection on one would never see its data).
#pragma once

#include <vector>

namespace Mq {

class LwipFdSet {
public:
    void Add(int s);
    bool Has(int s) const;
    // One more than the largest socket added; 0 when empty.
    int Count() const { return count_; }
    // The bits, grown to hold `count` sockets, for Lwip_select to read and
    // rewrite.
    unsigned char* Data(int count);

private:
    std::vector<unsigned char> bits_;
    int count_ = 0;
};

}  // namespace Mq
