/*
 * Runs a private D-Bus, PipeWire and WirePlumber out of a scratch folder and points this process
 * at them through PIPEWIRE_RUNTIME_DIR, so tests can add, freeze and remove cameras there. The
 * constructor brings the servers up in order, bus first, and leaves a text in problem_ when a step
 * fails. servers_ keeps that order, and restarting and freezing pick a server by its position.
 * Adding or removing a camera starts or stops a process, then polls scanPipeWire until the node
 * shows up or goes.
 */
#include "support/private_pipewire.h"

#include "support/spawn_server.h"

#include "capwindow/drivers/pipewire_scan.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace {

// Tests the condition before the clock, so one that already holds returns at once even with a zero
// limit. A slow condition can overrun the limit, since the time is looked at only between calls.
bool waitUntil(const auto& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool listed(const std::string& nodeName)
{
    const auto cameras = capwindow::scanPipeWire().cameras;
    return std::any_of(cameras.begin(), cameras.end(), [&](const auto& c) { return c.nodeName == nodeName; });
}

// The words are command-line arguments for the camera program, so both sides must agree on them.
const char* picturesName(PrivatePipeWire::Pictures pictures)
{
    using P = PrivatePipeWire::Pictures;
    switch (pictures) {
    case P::NumberedBgr: return "bgr";
    case P::FullHdYuyv: return "yuyv-1080p";
    case P::Nv12Padded: return "nv12-padded";
    case P::I420Padded: return "i420-padded";
    case P::Nv12Planes: return "nv12-planes";
    case P::I420Planes: return "i420-planes";
    }
    return "bgr";
}

} // namespace

PrivatePipeWire::PrivatePipeWire()
{
    char pattern[] = "/tmp/pipewire-server-XXXXXX";
    if (!::mkdtemp(pattern)) {
        problem_ = "no scratch folder";
        return;
    }
    dir_ = pattern;
    runtimeDir_ = dir_ + "/run";
    ::mkdir(runtimeDir_.c_str(), 0700);
    // Kept for the destructor, as the variable is process-wide and outlives this object.
    if (const char* previous = std::getenv("PIPEWIRE_RUNTIME_DIR")) {
        hadPreviousRuntime_ = true;
        previousRuntime_ = previous;
    }
    ::setenv("PIPEWIRE_RUNTIME_DIR", runtimeDir_.c_str(), 1);

    const std::string bus = runtimeDir_ + "/bus";
    servers_.push_back(spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus}));
    if (!waitUntil([&] { return std::filesystem::exists(bus); }, std::chrono::seconds(10))) {
        problem_ = "dbus-daemon did not come up";
        return;
    }
    startMediaServers();
}

// Expects servers_ to hold just the bus, so that pipewire lands at position 1 and wireplumber at
// 2. The socket file can exist before the server answers, hence the scan after it. For wireplumber
// only the spawn is checked, not that it is ready.
bool PrivatePipeWire::startMediaServers()
{
    servers_.push_back(spawn({"pipewire"}));
    if (!waitUntil([&] { return std::filesystem::exists(runtimeDir_ + "/pipewire-0"); }, std::chrono::seconds(10)) ||
        !waitUntil([] { return capwindow::scanPipeWire().serverFound; }, std::chrono::seconds(10))) {
        problem_ = "pipewire did not come up";
        return false;
    }
    servers_.push_back(spawn({"wireplumber"}));
    for (pid_t pid : servers_) {
        if (pid <= 0)
            problem_ = "a server would not start";
    }
    return problem_.empty();
}

// Needs all three servers. If pipewire fails to return, servers_ is left with two entries and a
// later call is refused.
bool PrivatePipeWire::restartServer()
{
    if (!running() || servers_.size() != 3)
        return false;
    for (auto& [name, pid] : cameras_)
        stop(pid);
    // Cameras do not come back with the server; the test has to add them again.
    cameras_.clear();
    stop(servers_[2]); // wireplumber
    stop(servers_[1]); // pipewire
    servers_.resize(1); // the bus stays
    return startMediaServers();
}

PrivatePipeWire::~PrivatePipeWire()
{
    for (auto& [name, pid] : cameras_)
        stop(pid);
    // Newest first, so the bus outlives the servers that were started on it.
    for (auto it = servers_.rbegin(); it != servers_.rend(); ++it)
        stop(*it);
    if (hadPreviousRuntime_)
        ::setenv("PIPEWIRE_RUNTIME_DIR", previousRuntime_.c_str(), 1);
    else
        ::unsetenv("PIPEWIRE_RUNTIME_DIR");
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

pid_t PrivatePipeWire::spawn(const std::vector<std::string>& args)
{
    // WirePlumber warns of every desktop service a bare session lacks.
    const bool quiet = args[0] == "wireplumber" || args[0] == "dbus-daemon";
    return spawnServer(args,
                       {"XDG_RUNTIME_DIR=" + runtimeDir_, "PIPEWIRE_RUNTIME_DIR=" + runtimeDir_,
                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtimeDir_ + "/bus", "HOME=" + dir_,
                        "PATH=/usr/bin:/bin"},
                       quiet);
}

// Ends and reaps one child. The guard matters because kill() takes 0 or a negative pid as a
// process group or more. A stopped process would leave SIGTERM pending, so SIGCONT goes first;
// after five seconds SIGKILL follows.
void PrivatePipeWire::stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGCONT); // a frozen camera or server too
    ::kill(pid, SIGTERM);
    const bool ended = waitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(5));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

bool PrivatePipeWire::addVideoTestSource(const std::string& nodeName)
{
    if (!running())
        return false;
    // object.linger keeps the node after pw-cli has gone; it ends with the server. The
    // server is not told where the factory is (its configuration leaves it out).
    const pid_t cli = spawn({"pw-cli", "create-node", "spa-node-factory",
                             "{ factory.name=videotestsrc library.name=videotestsrc/libspa-videotestsrc node.name=" + nodeName +
                                 " node.description=\"Video Test Source\" media.class=Video/Source"
                                 " object.linger=true priority.driver=1 }"});
    if (cli <= 0)
        return false;
    ::waitpid(cli, nullptr, 0);
    // The exit status of pw-cli is not looked at; the node being listed decides.
    return waitUntil([&] { return listed(nodeName); }, std::chrono::seconds(10));
}

bool PrivatePipeWire::addCamera(const std::string& nodeName, const std::string& description, unsigned firstNumber,
                                bool numberInHeader, Pictures pictures)
{
    if (!running())
        return false;
    // An old camera of this name must go first: its pid would be overwritten and never reaped, and
    // its node could satisfy the wait below.
    removeCamera(nodeName);
    cameras_[nodeName] = spawn({PIPEWIRE_TEST_CAMERA, nodeName, description, std::to_string(firstNumber),
                                numberInHeader ? "numbered" : "zero-sequence",
                                picturesName(pictures)});
    return cameras_[nodeName] > 0 && waitUntil([&] { return listed(nodeName); }, std::chrono::seconds(10));
}

void PrivatePipeWire::freezeCamera(const std::string& nodeName, bool frozen)
{
    if (auto it = cameras_.find(nodeName); it != cameras_.end())
        ::kill(it->second, frozen ? SIGSTOP : SIGCONT);
}

void PrivatePipeWire::freezeServer(bool frozen)
{
    if (servers_.size() >= 2)
        ::kill(servers_[1], frozen ? SIGSTOP : SIGCONT);
}

void PrivatePipeWire::removeCamera(const std::string& nodeName)
{
    auto it = cameras_.find(nodeName);
    if (it == cameras_.end())
        return;
    stop(it->second);
    cameras_.erase(it);
    // Waits for the node to go, so a camera added next under the same name is not mistaken for
    // this one.
    waitUntil([&] { return !listed(nodeName); }, std::chrono::seconds(10));
}

} // namespace testsupport
