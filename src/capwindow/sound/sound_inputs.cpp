/*
 * Lists the sound server's recording inputs and picks the one that belongs to a camera.
 * listSoundInputs makes two asynchronous queries in turn on a connection of its own, first for the
 * default input's name and then for the inputs, and blocks in waitFor after each. The callbacks
 * hand their results over through a ListState and signal the connection to wake the waiting
 * thread.
 */
#include "capwindow/sound/sound_inputs.h"

#include "capwindow/sound/pulse_connection.h"

#include <pulse/introspect.h>

namespace capwindow {
namespace {

// A USB interface path ends in ":<configuration>.<interface>"; the camera's video and audio
// interfaces differ only there.
std::string usbDevicePath(const std::string& busPath)
{
    // For example, "pci-0000:00:14.0-usb-0:2:1.0" becomes "pci-0000:00:14.0-usb-0:2". A last colon
    // before "-usb-" belongs to the controller's part, so such a path stays whole.
    const auto usb = busPath.find("-usb-");
    if (usb == std::string::npos)
        return busPath;
    const auto colon = busPath.rfind(':');
    return colon == std::string::npos || colon < usb ? busPath : busPath.substr(0, colon);
}

// Lives on the stack of listSoundInputs while callbacks hold a raw pointer to it, so no operation
// may still call back once that function returns.
struct ListState {
    PulseConnection* connection;
    std::vector<SoundInput> inputs;
    std::string defaultName;
    bool done = false;
};

// Under the loop's lock: until the callback says done or the operation ends without it.
void waitFor(pa_operation* op, ListState& state)
{
    if (!op)
        return;
    // Wakes the loop below also when the operation ends without its own callback having set done.
    pa_operation_set_state_callback(
        op, [](pa_operation*, void* data) { static_cast<ListState*>(data)->connection->signal(); }, &state);
    state.connection->expectAnswer();
    while (!state.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        if (!state.connection->wait()) {
            // Cancelling keeps the callback from running later on a state that no longer exists.
            pa_operation_cancel(op);
            break;
        }
    pa_operation_unref(op);
}

} // namespace

std::vector<SoundInput> listSoundInputs(std::string* error)
{
    PulseConnection connection;
    if (!connection.connect("影像錄影程式", error))
        return {};
    ListState state{&connection, {}, {}, false};
    PulseConnection::Lock lock(connection);
    pa_operation* op = pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* s = static_cast<ListState*>(data);
            if (info && info->default_source_name)
                s->defaultName = info->default_source_name;
            s->done = true;
            s->connection->signal();
        },
        &state);
    waitFor(op, state);
    // Left true from the first query, done would end the second wait before any input had arrived.
    state.done = false;
    op = pa_context_get_source_info_list(
        connection.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* s = static_cast<ListState*>(data);
            if (eol) {
                s->done = true;
                s->connection->signal();
                return;
            }
            // A source that monitors a sink carries what is being played, not a recording input.
            if (!info || info->monitor_of_sink != PA_INVALID_INDEX)
                return;
            SoundInput input;
            input.name = info->name ? info->name : "";
            input.description = info->description ? info->description : input.name;
            if (const char* bus = pa_proplist_gets(info->proplist, "device.bus_path"))
                input.busPath = bus;
            // Relies on the first query having filled defaultName; without an answer no named
            // input is marked default.
            input.isDefault = input.name == s->defaultName;
            s->inputs.push_back(std::move(input));
        },
        &state);
    waitFor(op, state);
    // Inputs received before a failure are still returned, so a list that is not empty does not
    // prove success.
    if (!state.done && error)
        *error = "the sound server did not list its inputs: " + connection.lastError();
    return state.inputs;
}

BackgroundListing<std::vector<SoundInput>>& soundInputListing()
{
    // Never destroyed: a listing thread may still be on its way at exit.
    static auto* listing = new BackgroundListing<std::vector<SoundInput>>([] {
        std::string error;
        return listSoundInputs(&error);
    }, kSoundListingWait);
    return *listing;
}

// The result points into inputs and lasts only as long as that vector is unchanged. With neither a
// path match nor a default, the first input is taken; null means the list is empty.
const SoundInput* inputForCamera(const std::vector<SoundInput>& inputs, const std::string& cameraBusPath)
{
    if (!cameraBusPath.empty())
        for (const SoundInput& input : inputs)
            if (!input.busPath.empty() && usbDevicePath(input.busPath) == usbDevicePath(cameraBusPath))
                return &input;
    for (const SoundInput& input : inputs)
        if (input.isDefault)
            return &input;
    return inputs.empty() ? nullptr : &inputs.front();
}

} // namespace capwindow
