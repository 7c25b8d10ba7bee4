// Tells which threads of a program ask the sound server, for programs
// started with this library preloaded: every connection a PulseAudio client
// opens (pa_context_connect, which every question to the server begins
// with) adds a line to the file VELMORA_SOUND_SERVER_CALLS names, "main"
// when the program's main thread opens it and "other" otherwise, and then
// goes on as libpulse makes it. Without the variable nothing is written.
//
// Tests take the environment from soundServerCallsEnvironment()
// (SoundServerCalls.h).

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" {

struct pa_context;
struct pa_spawn_api;

int pa_context_connect(pa_context* context, const char* server, int flags, const pa_spawn_api* api) {
    using Connect = int (*)(pa_context*, const char*, int, const pa_spawn_api*);
    static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "pa_context_connect"));
    static const char* const trace = [] {
        const char* text = std::getenv("VELMORA_SOUND_SERVER_CALLS");
        return text && *text ? text : nullptr;
    }();
    if (trace) {
        const int saved = errno;
        const bool main = ::syscall(SYS_gettid) == ::getpid();
        const int out = ::open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (out >= 0) {
            (void)!::write(out, main ? "main\n" : "other\n", main ? 5 : 6);
            ::close(out);
        }
        errno = saved;
    }
    return real ? real(context, server, flags, api) : -1;
}

} // extern "C"
