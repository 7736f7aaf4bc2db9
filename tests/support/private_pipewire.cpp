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

bool PrivatePipeWire::restartServer()
{
    if (!running() || servers_.size() != 3)
        return false;
    for (auto& [name, pid] : cameras_)
        stop(pid);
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

void PrivatePipeWire::stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGCONT); // a frozen camera too
    ::kill(pid, SIGTERM);
    const bool ended = waitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(5));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

bool PrivatePipeWire::addCamera(const std::string& nodeName, const std::string& description, unsigned firstNumber,
                                bool numberInHeader, Pictures pictures)
{
    if (!running())
        return false;
    removeCamera(nodeName);
    cameras_[nodeName] = spawn({PIPEWIRE_TEST_CAMERA, nodeName, description, std::to_string(firstNumber),
                                numberInHeader ? "numbered" : "zero-sequence",
                                pictures == Pictures::FullHdYuyv ? "yuyv-1080p" : "bgr"});
    return cameras_[nodeName] > 0 && waitUntil([&] { return listed(nodeName); }, std::chrono::seconds(10));
}

void PrivatePipeWire::freezeCamera(const std::string& nodeName, bool frozen)
{
    if (auto it = cameras_.find(nodeName); it != cameras_.end())
        ::kill(it->second, frozen ? SIGSTOP : SIGCONT);
}

void PrivatePipeWire::removeCamera(const std::string& nodeName)
{
    auto it = cameras_.find(nodeName);
    if (it == cameras_.end())
        return;
    stop(it->second);
    cameras_.erase(it);
    waitUntil([&] { return !listed(nodeName); }, std::chrono::seconds(10));
}

} // namespace testsupport
