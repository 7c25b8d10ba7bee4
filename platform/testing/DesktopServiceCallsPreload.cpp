// Tells which threads of a program ask the desktop's services, for programs
// started with this library preloaded: every connection a PulseAudio client
// opens (pa_context_connect, which every question to the sound server begins
// with) and every property read from the session bus's accessibility service
// (sd_bus_get_property_trivial with org.a11y.Bus as its destination) adds a
// line to the file VELMORA_DESKTOP_SERVICE_CALLS names, the service and then
// "main" when the program's main thread asked or "other" otherwise, and then
// goes on as the library makes it. Without the variable nothing is written.
//
// Tests take the environment from desktopServiceCallsEnvironment()
// (DesktopServiceCalls.h).

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char* tracePath() {
    static const char* const trace = [] {
        const char* text = std::getenv("VELMORA_DESKTOP_SERVICE_CALLS");
        return text && *text ? text : nullptr;
    }();
    return trace;
}

void note(const char* service) {
    const char* trace = tracePath();
    if (!trace) return;
    const int saved = errno;
    const bool main = ::syscall(SYS_gettid) == ::getpid();
    char line[64];
    const std::size_t length = std::strlen(service);
    std::memcpy(line, service, length);
    const char* thread = main ? " main\n" : " other\n";
    std::memcpy(line + length, thread, std::strlen(thread));
    const int out = ::open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out >= 0) {
        // One write, so that lines of threads asking at once stay whole.
        (void)!::write(out, line, length + std::strlen(thread));
        ::close(out);
    }
    errno = saved;
}

} // namespace

extern "C" {

struct pa_context;
struct pa_spawn_api;
struct sd_bus;
struct sd_bus_error;

int pa_context_connect(pa_context* context, const char* server, int flags, const pa_spawn_api* api) {
    using Connect = int (*)(pa_context*, const char*, int, const pa_spawn_api*);
    static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "pa_context_connect"));
    note("sound-server");
    return real ? real(context, server, flags, api) : -1;
}

int sd_bus_get_property_trivial(sd_bus* bus, const char* destination, const char* path, const char* interface,
                                const char* member, sd_bus_error* error, char type, void* value) {
    using Get = int (*)(sd_bus*, const char*, const char*, const char*, const char*, sd_bus_error*, char, void*);
    static const auto real = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "sd_bus_get_property_trivial"));
    if (destination && std::strcmp(destination, "org.a11y.Bus") == 0) note("accessibility-bus");
    return real ? real(bus, destination, path, interface, member, error, type, value) : -ENOSYS;
}

} // extern "C"
