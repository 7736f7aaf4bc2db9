#pragma once
// The codec the command line asks for (--codec, --quality, --timestamp), as the compression
// every device of the run starts with, and the list --list-codecs prints.
#include "command_line.h"
#include "capwindow/recording/compression.h"

#include <QString>

namespace startup {

capwindow::CompressionSettings startingCompression(const app::EncodingOptions& options);

// One line per codec: its name on the command line, what it is, whether it works here; for
// H.264 each hardware encoder and why it does not work.
QString codecListText();

} // namespace startup
