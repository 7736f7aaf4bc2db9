#include "capwindow/drivers/pipewire_scan.h"

#include "capwindow/drivers/pipewire_formats.h"

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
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

struct Scan;

// One camera node bound for its formats, which it lists on itself or only on its output ports.
struct NodeQuery {
    Scan* scan = nullptr;
    std::size_t camera = 0; // index in the scan's cameras
    std::uint32_t nodeId = SPA_ID_INVALID;
    pw_proxy* node = nullptr;
    spa_hook nodeListener{};
    std::list<std::pair<pw_proxy*, spa_hook>> ports; // a list: the hooks must not move
    std::vector<FormatOption> options;

    static void onParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param)
    {
        if (id == SPA_PARAM_EnumFormat)
            addPipeWireFormatOptions(param, static_cast<NodeQuery*>(data)->options);
    }

    void release()
    {
        for (auto& [port, listener] : ports) {
            spa_hook_remove(&listener);
            pw_proxy_destroy(port);
        }
        ports.clear();
        if (node) {
            spa_hook_remove(&nodeListener);
            pw_proxy_destroy(node);
            node = nullptr;
        }
    }
};

// One scan: a loop iterated on the calling thread until the server has answered everything
// asked of it (a core sync after each round of requests) or the time is up.
struct Scan {
    PipeWireScan result;
    pw_registry* registry = nullptr;
    pw_core* core = nullptr;
    std::list<NodeQuery> nodes; // a list: listeners point into it
    // Output ports by their node's id; a node may list its formats only on its port.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> outputPorts; // {port id, node id}
    spa_hook registryListener{}, coreListener{};
    int pendingSeq = -1;
    int pendingRounds = 0;
    bool done = false;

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
        self->result.cameras.push_back(std::move(camera));
        self->queryFormats(id, self->result.cameras.size() - 1);
    }

    void queryFormats(std::uint32_t nodeId, std::size_t camera)
    {
        static const pw_node_events nodeEvents = [] {
            pw_node_events events{};
            events.version = PW_VERSION_NODE_EVENTS;
            events.param = &NodeQuery::onParam;
            return events;
        }();
        auto* node = static_cast<pw_proxy*>(pw_registry_bind(registry, nodeId, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        if (!node)
            return;
        NodeQuery& query = nodes.emplace_back();
        query.scan = this;
        query.camera = camera;
        query.nodeId = nodeId;
        query.node = node;
        pw_proxy_add_object_listener(node, &query.nodeListener, &nodeEvents, &query);
        pw_node_enum_params(reinterpret_cast<pw_node*>(node), 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
    }

    // Asks the cameras' output ports for their formats too (a stream asks the port as well).
    void enumPortFormats()
    {
        static const pw_port_events portEvents = [] {
            pw_port_events events{};
            events.version = PW_VERSION_PORT_EVENTS;
            events.param = &NodeQuery::onParam;
            return events;
        }();
        for (NodeQuery& query : nodes) {
            for (const auto& [portId, ofNode] : outputPorts) {
                if (ofNode != query.nodeId)
                    continue;
                auto* port = static_cast<pw_proxy*>(pw_registry_bind(registry, portId, PW_TYPE_INTERFACE_Port, PW_VERSION_PORT, 0));
                if (!port)
                    continue;
                auto& [proxy, listener] = query.ports.emplace_back(port, spa_hook{});
                pw_proxy_add_object_listener(proxy, &listener, &portEvents, &query);
                pw_port_enum_params(reinterpret_cast<pw_port*>(proxy), 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
            }
        }
    }

    static void onDone(void* data, std::uint32_t id, int seq)
    {
        auto* self = static_cast<Scan*>(data);
        if (id != PW_ID_CORE || seq != self->pendingSeq)
            return;
        // The globals are in; the nodes (and their ports) bound for their formats answer by the next sync.
        if (!self->nodes.empty() && self->pendingRounds++ == 0) {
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

bool pipeWireSocketPresent()
{
    // Where the client library's native protocol looks: PIPEWIRE_REMOTE ("pipewire-0" unless set;
    // an absolute path is taken as it is) in PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR, else
    // USERPROFILE.
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    std::string name = remote && *remote ? remote : "pipewire-0";
    if (name.front() != '/') {
        const char* dir = nullptr;
        for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
            dir = std::getenv(variable);
            if (dir && *dir)
                break;
            dir = nullptr;
        }
        if (!dir)
            return false;
        name = std::string(dir) + "/" + name;
    }
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

void initPipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

namespace {
std::mutex setupMutex;
} // namespace

pw_context* newPipeWireContext(pw_loop* loop, pw_properties* properties)
{
    std::lock_guard lock(setupMutex);
    return pw_context_new(loop, properties, 0);
}

pw_core* connectPipeWire(pw_context* context)
{
    std::lock_guard lock(setupMutex);
    return pw_context_connect(context, nullptr, 0);
}

PipeWireScan scanPipeWire(int timeoutMs)
{
    // Without a server nothing is asked of the library: on a system without PipeWire's own
    // programs even making a context fails, and says so loudly, for want of its client.conf.
    if (!pipeWireSocketPresent())
        return {};
    initPipeWire();
    Scan scan;
    pw_loop* loop = pw_loop_new(nullptr);
    if (!loop)
        return {};
    pw_context* context = newPipeWireContext(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client.conf", nullptr));
    // Without a server the connection fails at once (no socket to reach).
    scan.core = context ? connectPipeWire(context) : nullptr;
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
        scan.result.answered = scan.done;
        for (NodeQuery& query : scan.nodes) {
            scan.result.cameras[query.camera].formats = mergeFormatOptions(std::move(query.options));
            query.release();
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
