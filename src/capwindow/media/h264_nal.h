#pragma once
// Reading an H.264 Annex B byte stream as cameras send it: one access unit per frame, its
// NAL units each behind a start code (00 00 01 or 00 00 00 01). Only the NAL unit headers
// are read, never the slices, so this is cheap enough for every frame of a stream.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace capwindow {

enum class NalType : std::uint8_t {
    Slice = 1,
    IdrSlice = 5,
    Sei = 6,
    Sps = 7,
    Pps = 8,
    AccessUnitDelimiter = 9,
};

struct NalUnit {
    std::size_t start = 0; // offset of its start code
    std::size_t size = 0;  // bytes from the start code up to the next one (or the end)
    std::uint8_t type = 0; // nal_unit_type, 0..31
};

// The NAL units of one access unit, in order. False when the bytes are not an Annex B
// access unit: no start code at the beginning (zero bytes may lead), an empty NAL unit,
// or a header with its forbidden bit set.
bool splitNalUnits(const std::uint8_t* data, std::size_t size, std::vector<NalUnit>& units);

// What one access unit holds, as far as a recording cares.
struct AccessUnitKind {
    bool valid = false;    // a well-formed access unit (splitNalUnits)
    bool idr = false;      // holds an IDR slice: decoding can start here
    bool picture = false;  // holds a slice of any kind
    bool sps = false, pps = false;
};
AccessUnitKind classifyAccessUnit(const std::uint8_t* data, std::size_t size);

// Keeps the last sequence and picture parameter sets of a stream, so that an IDR access unit
// that comes without them (cameras that send them only when the stream starts) can be made
// to play on its own: a file, or a seek, may start at any IDR.
class H264ParameterSets {
public:
    // Takes the parameter sets the access unit carries. Then, for an IDR access unit that
    // lacks either set while both are known, writes the known sets followed by the access
    // unit into `completed` and returns true; false when the access unit can be used as it is
    // (or cannot be completed).
    bool complete(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& completed);
    bool known() const { return !sps_.empty() && !pps_.empty(); }
    void clear();

private:
    std::vector<NalUnit> units_;
    std::vector<std::uint8_t> sps_, pps_; // each with its start code
};

} // namespace capwindow
