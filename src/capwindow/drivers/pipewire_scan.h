#pragma once
// Asking the PipeWire server which cameras it has: its Video/Source nodes, and the formats of
// one of them. Each scan is a short connection of its own; without a server it ends at once.
#include "capwindow/drivers/driver.h"

#include <string>
#include <vector>

namespace capwindow {

struct PipeWireCamera {
    std::string nodeName;    // node.name, how a stream asks for it
    std::string description; // node.description (else node.nick, else the name): for people
    std::string v4l2Path;    // the V4L2 node behind it, when PipeWire reaches it through one
};

struct PipeWireScan {
    bool serverFound = false;
    std::vector<PipeWireCamera> cameras;
    std::vector<FormatOption> formats; // of the node asked for
};

// Lists the camera nodes, and the formats of the node named `formatsOf` when it is given.
PipeWireScan scanPipeWire(const std::string& formatsOf = {}, int timeoutMs = 2000);

// Whether a PipeWire server's socket is where the client library would connect to.
bool pipeWireSocketPresent();

// Calls pw_init once per process.
void initPipeWire();

} // namespace capwindow
