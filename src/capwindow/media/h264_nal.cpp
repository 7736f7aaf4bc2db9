#include "capwindow/media/h264_nal.h"

#include <cstring>

namespace capwindow {
namespace {

// Offset of the next 00 00 01 at or after `from`, or `size`.
std::size_t findStartCode(const std::uint8_t* data, std::size_t size, std::size_t from)
{
    for (std::size_t i = from; i + 3 <= size;) {
        const void* zero = std::memchr(data + i, 0, size - i);
        if (!zero)
            return size;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data);
        if (i + 3 > size)
            return size;
        if (data[i + 1] == 0 && data[i + 2] == 1)
            return i;
        ++i;
    }
    return size;
}

// Calls `take(unit)` for each NAL unit in order; false as soon as the bytes turn out not to be
// an access unit (the units seen until then may have been taken).
template <typename Take>
bool forEachNalUnit(const std::uint8_t* data, std::size_t size, Take&& take)
{
    if (!data || size < 4)
        return false;
    std::size_t lead = 0;
    while (lead < size && data[lead] == 0)
        ++lead;
    if (lead < 2 || lead >= size || data[lead] != 1)
        return false;
    // Each unit begins at its start code, a four-byte one with its leading zero; the first at
    // the access unit's first byte. So the units cover the access unit without a gap.
    std::size_t begin = 0;
    for (std::size_t code = lead - 2; code < size;) {
        const std::size_t header = code + 3;
        const std::size_t next = findStartCode(data, size, header);
        const std::size_t end = next < size && data[next - 1] == 0 ? next - 1 : next;
        if (header >= end || (data[header] & 0x80))
            return false;
        take(NalUnit{begin, end - begin, static_cast<std::uint8_t>(data[header] & 0x1F)});
        begin = end;
        code = next;
    }
    return true;
}

} // namespace

bool splitNalUnits(const std::uint8_t* data, std::size_t size, std::vector<NalUnit>& units)
{
    units.clear();
    return forEachNalUnit(data, size, [&](const NalUnit& unit) { units.push_back(unit); });
}

AccessUnitKind classifyAccessUnit(const std::uint8_t* data, std::size_t size)
{
    AccessUnitKind kind;
    const bool valid = forEachNalUnit(data, size, [&](const NalUnit& unit) {
        switch (static_cast<NalType>(unit.type)) {
        case NalType::IdrSlice: kind.idr = kind.picture = true; break;
        case NalType::Slice: kind.picture = true; break;
        case NalType::Sps: kind.sps = true; break;
        case NalType::Pps: kind.pps = true; break;
        default: break;
        }
        if (unit.type >= 2 && unit.type <= 4) // data partitions
            kind.picture = true;
    });
    if (!valid)
        return {};
    kind.valid = true;
    return kind;
}

bool H264ParameterSets::complete(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& completed)
{
    if (!splitNalUnits(data, size, units_))
        return false;
    bool idr = false, hasSps = false, hasPps = false;
    for (const NalUnit& unit : units_) {
        const auto type = static_cast<NalType>(unit.type);
        if (type == NalType::Sps || type == NalType::Pps) {
            (type == NalType::Sps ? hasSps : hasPps) = true;
            auto& kept = type == NalType::Sps ? sps_ : pps_;
            // A unit always begins with its start code (after any zeros that led the access unit).
            kept.assign(data + unit.start, data + unit.start + unit.size);
        }
        idr = idr || type == NalType::IdrSlice;
    }
    if (!idr || (hasSps && hasPps) || !known())
        return false;
    // An access unit delimiter stays first, as the unit it opens.
    const std::size_t front = units_.front().type == static_cast<std::uint8_t>(NalType::AccessUnitDelimiter)
                                  ? units_.front().size
                                  : 0;
    completed.assign(data, data + front);
    if (!hasSps)
        completed.insert(completed.end(), sps_.begin(), sps_.end());
    if (!hasPps)
        completed.insert(completed.end(), pps_.begin(), pps_.end());
    completed.insert(completed.end(), data + front, data + size);
    return true;
}

void H264ParameterSets::clear()
{
    sps_.clear();
    pps_.clear();
}

} // namespace capwindow
