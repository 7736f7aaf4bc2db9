#include "capwindow/drivers/pipewire_scan.h"

#include "capwindow/drivers/pipewire_formats.h"

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace capwindow {
namespace {

std::string propOf(const spa_dict* props, const char* key)
{
    const char* value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? value : "";
}

// One scan: a loop iterated on the calling thread until the server has answered everything
// asked of it (a core sync after each round of requests) or the time is up.
struct Scan {
    std::string formatsOf;
    PipeWireScan result;
    pw_registry* registry = nullptr;
    pw_core* core = nullptr;
    pw_proxy* node = nullptr;
    std::uint32_t nodeId = SPA_ID_INVALID;
    // Output ports by their node's id; a node may list its formats only on its port.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> outputPorts; // {port id, node id}
    std::vector<pw_proxy*> ports;
    std::vector<spa_hook> portListeners;
    spa_hook registryListener{}, coreListener{}, nodeListener{};
    int pendingSeq = -1;
    int pendingRounds = 0;
    bool done = false;
    std::vector<FormatOption> options;

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                         const spa_dict* props)
    {
        auto* self = static_cast<Scan*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0 && propOf(props, PW_KEY_PORT_DIRECTION) == "out") {
            const std::string node = propOf(props, PW_KEY_NODE_ID);
            if (!node.empty())
                self->outputPorts.emplace_back(id, std::uint32_t(std::strtoul(node.c_str(), nullptr, 10)));
            return;
        }
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || propOf(props, PW_KEY_MEDIA_CLASS) != "Video/Source")
            return;
        PipeWireCamera camera;
        camera.nodeName = propOf(props, PW_KEY_NODE_NAME);
        if (camera.nodeName.empty())
            return;
        camera.description = propOf(props, PW_KEY_NODE_DESCRIPTION);
        if (camera.description.empty())
            camera.description = propOf(props, PW_KEY_NODE_NICK);
        if (camera.description.empty())
            camera.description = camera.nodeName;
        camera.v4l2Path = propOf(props, "api.v4l2.path");
        const std::string objectPath = propOf(props, PW_KEY_OBJECT_PATH);
        if (camera.v4l2Path.empty() && objectPath.rfind("v4l2:", 0) == 0)
            camera.v4l2Path = objectPath.substr(5);
        if (camera.nodeName == self->formatsOf && !self->node) {
            self->nodeId = id;
            self->node = static_cast<pw_proxy*>(pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
            if (self->node) {
                static const pw_node_events nodeEvents = [] {
                    pw_node_events events{};
                    events.version = PW_VERSION_NODE_EVENTS;
                    events.param = &Scan::onParam;
                    return events;
                }();
                pw_proxy_add_object_listener(self->node, &self->nodeListener, &nodeEvents, self);
                pw_node_enum_params(reinterpret_cast<pw_node*>(self->node), 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
            }
        }
        self->result.cameras.push_back(std::move(camera));
    }

    // Asks the node's output ports for their formats too (a stream asks the port as well).
    void enumPortFormats()
    {
        static const pw_port_events portEvents = [] {
            pw_port_events events{};
            events.version = PW_VERSION_PORT_EVENTS;
            events.param = &Scan::onParam;
            return events;
        }();
        for (const auto& [portId, ofNode] : outputPorts) {
            if (ofNode != nodeId)
                continue;
            auto* port = static_cast<pw_proxy*>(pw_registry_bind(registry, portId, PW_TYPE_INTERFACE_Port, PW_VERSION_PORT, 0));
            if (!port)
                continue;
            ports.push_back(port);
            portListeners.emplace_back();
        }
        // Listeners are added once the list no longer moves.
        for (std::size_t i = 0; i < ports.size(); ++i) {
            pw_proxy_add_object_listener(ports[i], &portListeners[i], &portEvents, this);
            pw_port_enum_params(reinterpret_cast<pw_port*>(ports[i]), 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
        }
    }

    static void onParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param)
    {
        if (id == SPA_PARAM_EnumFormat)
            addPipeWireFormatOptions(param, static_cast<Scan*>(data)->options);
    }

    static void onDone(void* data, std::uint32_t id, int seq)
    {
        auto* self = static_cast<Scan*>(data);
        if (id != PW_ID_CORE || seq != self->pendingSeq)
            return;
        // The globals are in; a node (and its ports) bound for its formats answers by the next sync.
        if (self->node && self->pendingRounds++ == 0) {
            self->enumPortFormats();
            self->pendingSeq = pw_core_sync(self->core, PW_ID_CORE, 0);
            return;
        }
        self->done = true;
    }

    static void onError(void* data, std::uint32_t id, int, int res, const char*)
    {
        auto* self = static_cast<Scan*>(data);
        if (id == PW_ID_CORE && res == -EPIPE)
            self->done = true; // the server went away
    }
};

} // namespace

void initPipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

PipeWireScan scanPipeWire(const std::string& formatsOf, int timeoutMs)
{
    initPipeWire();
    Scan scan;
    scan.formatsOf = formatsOf;
    pw_loop* loop = pw_loop_new(nullptr);
    if (!loop)
        return {};
    pw_context* context = pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client.conf", nullptr), 0);
    // Without a server the connection fails at once (no socket to reach).
    scan.core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    if (scan.core) {
        scan.result.serverFound = true;
        static const pw_core_events coreEvents = [] {
            pw_core_events events{};
            events.version = PW_VERSION_CORE_EVENTS;
            events.done = &Scan::onDone;
            events.error = &Scan::onError;
            return events;
        }();
        static const pw_registry_events registryEvents = [] {
            pw_registry_events events{};
            events.version = PW_VERSION_REGISTRY_EVENTS;
            events.global = &Scan::onGlobal;
            return events;
        }();
        pw_core_add_listener(scan.core, &scan.coreListener, &coreEvents, &scan);
        scan.registry = pw_core_get_registry(scan.core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(scan.registry, &scan.registryListener, &registryEvents, &scan);
        scan.pendingSeq = pw_core_sync(scan.core, PW_ID_CORE, 0);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        pw_loop_enter(loop);
        while (!scan.done) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pw_loop_iterate(loop, int(left.count()));
        }
        pw_loop_leave(loop);
        scan.result.formats = mergeFormatOptions(std::move(scan.options));
        if (scan.node) {
            spa_hook_remove(&scan.nodeListener);
            pw_proxy_destroy(scan.node);
        }
        for (std::size_t i = 0; i < scan.ports.size(); ++i) {
            spa_hook_remove(&scan.portListeners[i]);
            pw_proxy_destroy(scan.ports[i]);
        }
        spa_hook_remove(&scan.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(scan.registry));
        spa_hook_remove(&scan.coreListener);
        pw_core_disconnect(scan.core);
    }
    if (context)
        pw_context_destroy(context);
    pw_loop_destroy(loop);
    return scan.result;
}

} // namespace capwindow
