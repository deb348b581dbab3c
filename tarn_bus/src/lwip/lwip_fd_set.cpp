/*
 * Keeps one bit per socket number in a growable byte vector, in the layout Lwip_select reads:
 * socket s is bit s%8 of byte s/8.
 */
#include "lwip/lwip_fd_set.h"

namespace Mq {

void LwipFdSet::Add(int s)
{
    if (s < 0) {
        return;
    }
    // Example: socket 57 grows the bits to (58+7)/8 = 8 bytes, sets bit 1 of byte 7 and makes
    // count_ 58. A negative socket, such as an unset -1, is ignored.
    Data(s + 1);
    bits_[static_cast<size_t>(s) / 8] |= static_cast<unsigned char>(1u << (s % 8));
    if (s + 1 > count_) {
        count_ = s + 1;
    }
}

bool LwipFdSet::Has(int s) const
{
    if (s < 0 || static_cast<size_t>(s) / 8 >= bits_.size()) {
        return false;
    }
    return (bits_[static_cast<size_t>(s) / 8] & (1u << (s % 8))) != 0;
}

unsigned char* LwipFdSet::Data(int count)
{
    const size_t bytes = (static_cast<size_t>(count < 1 ? 1 : count) + 7) / 8;
    if (bits_.size() < bytes) {
        bits_.resize(bytes, 0);
    }
    return bits_.data();
}

}  // namespace Mq
