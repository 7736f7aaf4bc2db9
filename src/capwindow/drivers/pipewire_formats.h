#pragma once
// PipeWire's format descriptions (SPA pods) and ours: what a camera node offers, read from
// its EnumFormat parameters, and the one format a stream asks for.
#include "capwindow/drivers/driver.h"

#include <cstdint>
#include <optional>
#include <vector>

struct spa_pod;
struct spa_pod_builder;
struct spa_fraction;

namespace capwindow {

// The options one EnumFormat parameter describes, added to `options` (each format, size and
// frame interval it lists; a range of sizes gives its default size, a range of rates any
// interval). Formats we cannot take are left out.
void addPipeWireFormatOptions(const spa_pod* param, std::vector<FormatOption>& options);

// Joins options of the same format and size (PipeWire lists a format per parameter).
std::vector<FormatOption> mergeFormatOptions(std::vector<FormatOption> options);

// The rate of a frame interval as a camera states it (30/1, 30000/1001, ...).
struct spa_fraction pipeWireRate(std::uint32_t intervalUs);

// A Format pod asking for exactly this format, size and rate (any rate when the interval is 0).
const spa_pod* buildPipeWireFormat(spa_pod_builder& builder, const VideoFormat& format);

// The format a negotiated Format parameter fixed; nothing when it is not one of ours.
std::optional<VideoFormat> parsePipeWireFormat(const spa_pod* param);

} // namespace capwindow
