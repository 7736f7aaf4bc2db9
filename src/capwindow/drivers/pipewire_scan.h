#pragma once
// Asking the PipeWire server which cameras it has: its Video/Source nodes and the formats each
// offers. Each scan is a short connection of its own; without a server it ends at once, with a
// server that does not answer (stopped, hung) at its deadline. It waits on the calling thread:
// the window's thread asks through a BackgroundListing (media/background_listing.h).
#include "capwindow/drivers/driver.h"

#include <chrono>
#include <string>
#include <vector>

struct pw_context;
struct pw_core;
struct pw_loop;
struct pw_properties;

namespace capwindow {

struct PipeWireCamera {
    std::string nodeName;    // node.name, how a stream asks for it
    std::string description; // node.description (else node.nick, else the name): for people
    std::string v4l2Path;    // the V4L2 node behind it, when PipeWire reaches it through one
    std::vector<FormatOption> formats; // on the node, or on its output ports
};

struct PipeWireScan {
    bool serverFound = false;
    bool answered = false; // the server answered all that was asked before the deadline
    std::vector<PipeWireCamera> cameras;
};

// How long the window's thread waits for a listing (see BackgroundListing). A server that
// answers lists in milliseconds (tens on a slow build, a hundred or two under a sanitizer).
inline constexpr std::chrono::milliseconds kPipeWireListingWait{500};

// Lists the camera nodes with their formats.
PipeWireScan scanPipeWire(int timeoutMs = 2000);

// Whether a PipeWire server's socket is where the client library would connect to.
bool pipeWireSocketPresent();

// Calls pw_init once per process.
void initPipeWire();

// A context, and its connection to the server, made under one process-wide lock: libpipewire
// reads the user's name with getpwuid, whose answer lives in one buffer for the whole process,
// and the listings and the drivers make theirs on different threads. Connecting does not wait
// for the server.
pw_context* newPipeWireContext(pw_loop* loop, pw_properties* properties);
pw_core* connectPipeWire(pw_context* context);

} // namespace capwindow
