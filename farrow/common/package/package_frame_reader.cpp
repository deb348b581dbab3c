/*
 * Reads in two phases. filled_ counts the bytes of the current header or body; Commit switches
 * from Header to Body once 16 bytes are in, and back to Header with a finished frame once the body
 * is full. Refused is final: every later call gives TooLarge, Space gives null and Missing gives
 * 0.
 */
#include "common/package/package_frame_reader.h"

#include <algorithm>
#include <cstring>

namespace dongle {

PackageFrameReader::PackageFrameReader() : header_bytes_(BasePackage::kHeaderSize) {}

uint8_t* PackageFrameReader::Space()
{
    switch (state_) {
        case State::Header: return header_bytes_.data() + filled_;
        case State::Body: return body_.data() + filled_;
        case State::Refused: break;
    }
    return nullptr;
}

size_t PackageFrameReader::Missing() const
{
    switch (state_) {
        case State::Header: return header_bytes_.size() - filled_;
        case State::Body: return body_.size() - filled_;
        case State::Refused: break;
    }
    return 0;
}

PackageFrameReader::Event PackageFrameReader::Commit(size_t n)
{
    if (state_ == State::Refused) {
        return Event::TooLarge;
    }
    // Clamped, so a caller reporting too many bytes cannot push filled_ past the buffer.
    filled_ += std::min(n, Missing());
    if (Missing() > 0) {
        return Event::NeedMore;
    }
    filled_ = 0;
    if (state_ == State::Header) {
        header_ = BasePackage::DeserializeHeader(header_bytes_);
        if (header_.length > kMaxPackageBodySize) {
            state_ = State::Refused;
            return Event::TooLarge;
        }
        body_.assign(header_.length, 0);
        state_ = State::Body;
        // A zero-length body falls through and completes the frame in this same call.
        if (header_.length > 0) {
            return Event::NeedMore;
        }
    }
    frame_ = std::make_shared<BasePackage>(header_);
    frame_->SetData(std::move(body_));
    body_ = std::vector<uint8_t>();
    state_ = State::Header;
    return Event::Frame;
}

PackageFrameReader::Event PackageFrameReader::Feed(const uint8_t*& data, size_t& size)
{
    if (state_ == State::Refused) {
        return Event::TooLarge;
    }
    // Fills one part per call. For 20 bytes whose header announces 5, the first call takes 16 and
    // returns NeedMore; the next call takes the remaining 4 and still returns NeedMore, with 1
    // byte missing.
    const size_t take = std::min(size, Missing());
    if (take > 0) {
        std::memcpy(Space(), data, take);
    }
    data += take;
    size -= take;
    return Commit(take);
}

std::shared_ptr<BasePackage> PackageFrameReader::TakeFrame()
{
    return std::move(frame_);
}

}  // namespace dongle
