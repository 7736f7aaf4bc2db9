/*
 * Lets several windows share one capture device and one running stream. DeviceHub::connect() looks
 * a device up by its key, keeps one SharedDevice for it in devices_, and returns a
 * DeviceConnection that holds one count on it. The connection passes its calls on to the
 * SharedDevice, which opens the driver for the first connection and starts it for the first stream
 * user. Frames come back on the driver's thread through the callbacks set in startStream() and are
 * fanned out to users_ under usersMutex_. When the last user leaves, the stream stops; when the
 * last connection goes, the driver closes.
 */
#include "capwindow/engine/device_hub.h"

#include "capwindow/media/log.h"

#include <QStringList>

#include <algorithm>
#include <atomic>

namespace capwindow {

// One device: its driver, its connections and the users of its stream.
class SharedDevice {
public:
    SharedDevice(std::string key, DriverPtr driver) : key_(std::move(key)), driver_(std::move(driver)) {}

    ~SharedDevice()
    {
        // The callbacks given to the driver hold a bare `this`, so the stream has to end before
        // the members go.
        stopStream();
        if (driver_->isOpen())
            driver_->close();
    }

    const std::string& key() const { return key_; }
    Driver& driver() { return *driver_; }

    bool acquire()
    {
        // Only the first connection opens the driver. A failed open leaves the count at 0, so the
        // next connect() tries the same driver again.
        if (connections_ == 0 && !driver_->isOpen() && !driver_->open())
            return false;
        ++connections_;
        format_ = driver_->format();
        return true;
    }

    // The format as last read from the driver (UI thread), so that every window
    // sharing the device reports a change made through any of them.
    const VideoFormat& format() const { return format_; }

    void release()
    {
        // With two windows the first release takes the count from 2 to 1 and leaves the stream
        // alone; the second reaches 0, stops the stream and then closes the driver.
        if (--connections_ > 0)
            return;
        stopStream();
        driver_->close();
    }

    int connections() const { return connections_; }

    bool addUser(const std::shared_ptr<FrameSink>& sink, const StreamRequest& request)
    {
        {
            std::lock_guard lock(usersMutex_);
            if (std::find(users_.begin(), users_.end(), sink) != users_.end())
                return true;
            // The sink joins the list before the stream starts, so that it gets the first frame.
            // The lock is let go before startStream(), because the driver's thread needs it to
            // deliver and removeUser() takes it again on failure.
            users_.push_back(sink);
        }
        if (started_)
            return true;
        // Only the user that starts the stream sets the request. One that joins a running stream
        // gets its present rate and buffers, whatever it asked for.
        request_ = request;
        if (startStream())
            return true;
        removeUser(sink);
        return false;
    }

    void removeUser(const std::shared_ptr<FrameSink>& sink)
    {
        bool empty = false;
        {
            // The lock covers only the list. Were it held through stopStream(), a driver whose
            // stop() waits for its thread would hang on a frame callback waiting for this mutex.
            std::lock_guard lock(usersMutex_);
            users_.erase(std::remove(users_.begin(), users_.end(), sink), users_.end());
            empty = users_.empty();
        }
        // The fan-out holds usersMutex_ while it calls the users, so once the sink is out
        // of the list no call into it is running or can start.
        if (empty)
            stopStream();
    }

    // Started, and not lost since (a driver that reconnects by itself clears the loss
    // with its next frame).
    bool streaming() const { return started_ && !lost_.load(std::memory_order_relaxed); }
    // Gives the same count that startStream() passes to the driver: a request for 1 gives 2, the
    // default of 10 stays 10, and a stopped stream has 0.
    int buffers() const { return started_ ? std::max(2, request_.buffers) : 0; }

    bool changeFormat(const VideoFormat& format)
    {
        // The users are told while the old stream still runs, and from a copy of the list:
        // usersMutex_ is free during the calls, so a user may remove itself, and the copy keeps
        // each sink alive meanwhile.
        for (const auto& user : usersSnapshot())
            user->formatChanging();
        // Remembered here because stopStream() clears started_.
        const bool restart = started_;
        stopStream();
        const VideoFormat before = driver_->format();
        const bool accepted = driver_->setFormat(format);
        // Read back after a refusal too, so that the windows see what the driver really has and
        // not what was asked.
        format_ = driver_->format();
        if (accepted && format.frameIntervalUs > 0) {
            // Asked with the format: a recording that asks for it again needs no restart.
            request_.frameIntervalUs = format.frameIntervalUs;
            askedIntervalUs_ = format.frameIntervalUs;
        }
        if (accepted)
            qCInfo(lcDevice).noquote() << "format changed:" << QString::fromStdString(key_) << describeFormat(before)
                                       << "->" << describeFormat(format_);
        else
            qCWarning(lcDevice).noquote() << "format refused:" << QString::fromStdString(key_) << describeFormat(format)
                                          << "kept" << describeFormat(format_);
        // Users can be left without a stream when an earlier restart failed, so a format change
        // tries again for them even if nothing was running.
        bool hasUsers = false;
        {
            std::lock_guard lock(usersMutex_);
            hasUsers = !users_.empty();
        }
        // The stream goes on at the interval the driver took with the format.
        if (restart || hasUsers)
            startStream(/*askInterval=*/false);
        // Tells whether the format was taken, not whether the stream came back; streaming()
        // answers that.
        return accepted;
    }

    // These two belong to the device, not to a window: each connection reads and writes the same
    // values, and they outlast the last connection.
    CompressionSettings compression;
    std::uint32_t chosenIntervalUs = 0;

private:
    std::vector<std::shared_ptr<FrameSink>> usersSnapshot()
    {
        std::lock_guard lock(usersMutex_);
        return users_;
    }

public:
    // Restarts the stream at another frame interval when this is its only user and the
    // interval was not asked for already. Used when a recording starts.
    void askInterval(std::uint32_t intervalUs)
    {
        // Compared with what was asked, not with what the driver chose. If 33333 was asked and the
        // driver settled on 40000, asking for 33333 again must not restart the stream for nothing.
        if (intervalUs == 0 || intervalUs == askedIntervalUs_)
            return;
        std::size_t userCount = 0;
        {
            std::lock_guard lock(usersMutex_);
            userCount = users_.size();
        }
        // With two users a restart for one would interrupt the other, so the rate stays.
        if (!started_ || userCount != 1)
            return;
        // Set before the restart, since startStream() takes the interval from the request.
        request_.frameIntervalUs = intervalUs;
        stopStream();
        startStream();
    }

private:
    // Starts the driver with fresh callbacks. `askInterval` is false after a format change, where
    // the driver has just settled its interval and the older request must not be put over it.
    bool startStream(bool askInterval = true)
    {
        if (askInterval && request_.frameIntervalUs > 0) {
            VideoFormat wanted = driver_->format();
            wanted.frameIntervalUs = request_.frameIntervalUs;
            // The driver is left alone when it already has the wanted interval.
            if (!(wanted == driver_->format()))
                driver_->setFormat(wanted); // the driver picks its nearest interval
            // Keeps the wish even when the driver picked another interval; askInterval() depends
            // on that.
            askedIntervalUs_ = request_.frameIntervalUs;
        }
        DriverCallbacks callbacks;
        // Runs on the driver's thread. The flag is written only when a loss has to be cleared, and
        // relaxed order is enough because no other data depends on it.
        callbacks.onFrame = [this](FramePtr frame) {
            if (lost_.load(std::memory_order_relaxed))
                lost_.store(false, std::memory_order_relaxed);
            std::lock_guard lock(usersMutex_);
            for (const auto& user : users_)
                user->onFrame(frame);
        };
        callbacks.onLost = [this](const std::string& reason) {
            qCWarning(lcDevice).noquote() << "device lost:" << QString::fromStdString(key_) << "-" << QString::fromStdString(reason);
            lost_.store(true, std::memory_order_relaxed);
            std::lock_guard lock(usersMutex_);
            for (const auto& user : users_)
                user->onLost(reason);
        };
        // The loss ends with the first frame, not when the driver finds the device again:
        // a device that is back but sends nothing would otherwise get a recording, and
        // monitoring an empty file each time the driver finds it again.
        callbacks.onRestored = [this] {
            qCInfo(lcDevice).noquote() << "device back:" << QString::fromStdString(key_);
        };
        // Cleared before start(), as the driver's thread may report a loss as soon as it runs;
        // clearing it afterwards could wipe that out.
        lost_.store(false, std::memory_order_relaxed);
        started_ = driver_->start(std::move(callbacks), std::max(2, request_.buffers));
        format_ = driver_->format();
        if (!started_)
            qCWarning(lcDevice).noquote() << "device would not start:" << QString::fromStdString(key_);
        return started_;
    }

    void stopStream()
    {
        // Makes repeated calls harmless: the last removeUser() has often stopped the stream before
        // release() or the destructor asks again.
        if (!started_)
            return;
        driver_->stop();
        started_ = false;
    }

    std::string key_;
    DriverPtr driver_;
    int connections_ = 0;
    bool started_ = false; // start() succeeded and stop() not yet called (UI thread only)
    std::atomic<bool> lost_{false};
    // The request of the user that started the stream, later changed by changeFormat() and
    // askInterval().
    StreamRequest request_;
    VideoFormat format_;
    std::uint32_t askedIntervalUs_ = 0;
    // Guards users_ alone; the other plain members are left to the UI thread.
    std::mutex usersMutex_;
    std::vector<std::shared_ptr<FrameSink>> users_;
};

DeviceConnection::DeviceConnection(std::shared_ptr<SharedDevice> device) : device_(std::move(device)) {}

// The sink leaves first, so that no frame can reach it once the connection is gone; then the count
// taken by acquire() in connect() is given back.
DeviceConnection::~DeviceConnection()
{
    removeStreamUser();
    device_->release();
}

Driver& DeviceConnection::driver() const { return device_->driver(); }
const std::string& DeviceConnection::key() const { return device_->key(); }

bool DeviceConnection::addStreamUser(const std::shared_ptr<FrameSink>& sink, const StreamRequest& request)
{
    // A connection has at most one sink. If the old one was the device's only user, the stream
    // stops here and starts again with the new request.
    if (sink_ && sink_ != sink)
        removeStreamUser();
    if (!device_->addUser(sink, request))
        return false;
    // Set only on success, so that usesStream() is true just while the sink is in the device's
    // list.
    sink_ = sink;
    return true;
}

void DeviceConnection::removeStreamUser()
{
    if (!sink_)
        return;
    device_->removeUser(sink_);
    sink_.reset();
}

const VideoFormat& DeviceConnection::format() const { return device_->format(); }
bool DeviceConnection::deviceStreaming() const { return device_->streaming(); }
int DeviceConnection::streamBuffers() const { return device_->buffers(); }

bool DeviceConnection::changeFormat(const VideoFormat& format) { return device_->changeFormat(format); }
void DeviceConnection::askInterval(std::uint32_t intervalUs) { device_->askInterval(intervalUs); }

CompressionSettings DeviceConnection::compression() const { return device_->compression; }
void DeviceConnection::setCompression(const CompressionSettings& settings) { device_->compression = settings; }
std::uint32_t DeviceConnection::chosenIntervalUs() const { return device_->chosenIntervalUs; }
void DeviceConnection::chooseInterval(std::uint32_t intervalUs) { device_->chosenIntervalUs = intervalUs; }

DeviceHub::DeviceHub(DeviceEnumerator enumerate) : enumerate_(std::move(enumerate)) {}

DeviceHub::~DeviceHub() = default;

std::vector<DeviceSource> DeviceHub::orderedSources() const
{
    std::vector<DeviceSource> sources = enumerate_ ? enumerate_() : std::vector<DeviceSource>{};
    auto chosen = std::find_if(sources.begin(), sources.end(),
                               [this](const DeviceSource& source) { return source.key == chosen_; });
    // Moves the chosen device to the front and keeps the order of the rest: A, B, C, D with C
    // chosen becomes C, A, B, D. A chosen device that is absent leaves the list as it was.
    if (!chosen_.empty() && chosen != sources.end())
        std::rotate(sources.begin(), chosen, chosen + 1);
    return sources;
}

std::vector<DeviceEntry> DeviceHub::devices() const
{
    std::vector<DeviceEntry> entries;
    for (const DeviceSource& source : enumerate_ ? enumerate_() : std::vector<DeviceSource>{})
        entries.push_back({source.key, source.name.empty() ? source.key : source.name});
    return entries;
}

std::string DeviceHub::firstKey() const
{
    const std::vector<DeviceSource> sources = orderedSources();
    return sources.empty() ? std::string() : sources.front().key;
}

std::unique_ptr<DeviceConnection> DeviceHub::connect(std::size_t index)
{
    std::vector<DeviceSource> sources = orderedSources();
    if (lcDevice().isInfoEnabled()) {
        QStringList keys;
        for (const DeviceSource& source : sources)
            keys << QString::fromStdString(source.key);
        qCInfo(lcDevice).noquote() << "devices:" << keys.join(QStringLiteral(", "));
    }
    if (index >= sources.size()) {
        qCInfo(lcDevice) << "no driver" << index << "- there are" << sources.size();
        return nullptr;
    }
    const DeviceSource& source = sources[index];
    // Found by key, not by index, since indexes shift as devices come and go. The entry stays
    // after the last connection ends, so a later connect() reopens the same driver with its
    // settings.
    auto it = devices_.find(source.key);
    if (it == devices_.end()) {
        // A driver that could not be made leaves no entry, so the next connect() calls the factory
        // again.
        DriverPtr driver = source.make ? source.make() : nullptr;
        if (!driver) {
            qCWarning(lcDevice).noquote() << "no driver could be made for" << QString::fromStdString(source.key);
            return nullptr;
        }
        it = devices_.emplace(source.key, std::make_shared<SharedDevice>(source.key, std::move(driver))).first;
        it->second->compression = startingCompression_;
    }
    if (!it->second->acquire()) {
        qCWarning(lcDevice).noquote() << "the device would not open:" << QString::fromStdString(source.key);
        return nullptr;
    }
    // The count from acquire() passes to the connection, whose destructor returns it. Plain `new`
    // is used because the constructor is private and make_unique could not reach it.
    return std::unique_ptr<DeviceConnection>(new DeviceConnection(it->second));
}

int DeviceHub::connectionCount(const std::string& key) const
{
    // Uses find(), as operator[] would add an empty entry for an unknown key.
    auto it = devices_.find(key);
    return it == devices_.end() ? 0 : it->second->connections();
}

bool DeviceHub::isStreaming(const std::string& key) const
{
    auto it = devices_.find(key);
    return it != devices_.end() && it->second->streaming();
}

} // namespace capwindow
