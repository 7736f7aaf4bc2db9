#pragma once
// An event's picture: the small grey picture of its busiest moment, as a JPEG file in the
// pictures folder beside the index.
#include "activity/grey_picture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace activity {

// The picture as JPEG; empty when it cannot be compressed.
std::vector<std::uint8_t> encodeJpeg(const GreyPicture& picture, int quality = 80);

// The name of the picture of an event that starts at `second` (unix seconds).
std::string pictureName(std::int64_t second);

// Writes the picture as `name` in the folder's pictures folder (made when missing), through
// a new file renamed into place, so a reader never sees half a picture and a picture of an
// earlier moment of the same event is replaced whole. The full path, or none (logged).
std::optional<std::string> writeEventPicture(const std::string& folder, const std::string& name,
                                             const std::vector<std::uint8_t>& jpeg);

} // namespace activity
