#pragma once
// A PipeWire server of the test's own: its own runtime folder and D-Bus session bus, PipeWire
// with WirePlumber, found by this process's PipeWire clients through PIPEWIRE_RUNTIME_DIR
// (set while the server lives, put back after). Camera nodes are our own test cameras
// (tests/tools/pipewire_test_camera.cpp), one process each, so a test can take one away.
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class PrivatePipeWire {
public:
    PrivatePipeWire();
    ~PrivatePipeWire();
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    bool running() const { return problem_.empty(); }
    const std::string& problem() const { return problem_; }
    const std::string& runtimeDir() const { return runtimeDir_; }

    // What a test camera sends: numbered BGR pictures at 320x240 or 640x480, plain YUY2
    // pictures at 1920x1080 as a USB camera sends them (numbered in the header only), or
    // numbered NV12 or I420 pictures with padded rows, in one data block or one per plane
    // (see tests/tools/pipewire_test_camera.cpp for their luma and chroma).
    enum class Pictures { NumberedBgr, FullHdYuyv, Nv12Padded, I420Padded, Nv12Planes, I420Planes };
    // Starts a test camera and waits until the server lists it; false when it did not come.
    // numberInHeader false: the buffers' header numbers stay 0.
    bool addCamera(const std::string& nodeName, const std::string& description, unsigned firstNumber = 0,
                   bool numberInHeader = true, Pictures pictures = Pictures::NumberedBgr);
    // PipeWire's own test source (videotestsrc) as a Video/Source node, made by the server's
    // SPA node factory: it lists its formats on its port only. False when it did not come.
    bool addVideoTestSource(const std::string& nodeName);
    // Stops or continues the camera's process: its node stays, its frames stop.
    void freezeCamera(const std::string& nodeName, bool frozen);
    // Stops or continues the PipeWire server's process (SIGSTOP), as a hung server: its socket
    // stays and takes connections, and nothing is answered until it continues.
    void freezeServer(bool frozen);
    // Ends the camera's process (its node goes away with it).
    void removeCamera(const std::string& nodeName);
    // Ends PipeWire and WirePlumber, and the cameras with them, as a crash of the desktop's
    // media server would, and starts the two again; false when they did not come back.
    bool restartServer();
    // The server's processes (PipeWire, WirePlumber, their D-Bus), e.g. to read their CPU time.
    const std::vector<pid_t>& serverProcesses() const { return servers_; }

private:
    bool startMediaServers();
    pid_t spawn(const std::vector<std::string>& args);
    void stop(pid_t pid);

    std::string dir_, runtimeDir_;
    std::string previousRuntime_;
    bool hadPreviousRuntime_ = false;
    std::vector<pid_t> servers_; // started in order, ended in reverse
    std::map<std::string, pid_t> cameras_;
    std::string problem_;
};

} // namespace testsupport
