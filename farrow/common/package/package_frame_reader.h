// Cuts a byte stream into packages: a 16-byte header, then the body it announces.
// A header announcing more than kMaxPackageBodySize is refused before anything is
// allocated for its body. Used by the package sockets, whichever way their bytes arrive:
// exact reads into Space() (header, then the whole body) or pieces through Feed().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/package/base_package.h"
#include "common/package/package_header.h"

namespace dongle {

class PackageFrameReader {
public:
    enum class Event {
        NeedMore,  // the current header or body is not complete yet
        Frame,     // a package is complete: TakeFrame()
        TooLarge,  // the header announced a body above the ceiling; the stream is unusable
    };

    PackageFrameReader();

    // Where the next bytes go, and how many the current header or body still misses.
    uint8_t* Space();
    size_t Missing() const;
    bool ReadingBody() const { return state_ == State::Body; }
    // Header of the frame being read (or of the one just completed or refused).
    const PackageHeader& Header() const { return header_; }

    // n (at most Missing()) bytes were written at Space().
    Event Commit(size_t n);
    // Copies as much of data as the current header or body misses and commits it;
    // advances data and size past what it took. Call again while size is not 0.
    Event Feed(const uint8_t*& data, size_t& size);
    // The completed package, once per Frame event.
    std::shared_ptr<BasePackage> TakeFrame();

private:
    enum class State { Header, Body, Refused };

    State state_ = State::Header;
    std::vector<uint8_t> header_bytes_;
    std::vector<uint8_t> body_;
    size_t filled_ = 0;
    PackageHeader header_;
    std::shared_ptr<BasePackage> frame_;
};

}  // namespace dongle
