// A program that uses the accessibility layer as the application does, for
// the tests of what its helper asks and how the helper ends with it:
//
//     accessibility_test_client [--block-signals] [--accessible SECONDS]
//
// It asks the helper whether the process is trusted, says "helper PID" on
// standard error, and ends (at once, with no word to the helper, as a
// crash does) when its standard input closes. With --block-signals its
// thread blocks every signal and the process ignores SIGTERM, SIGINT and
// SIGHUP before the helper starts, as a program that handles its signals
// on a thread of its own does. With --accessible it first shows itself on
// the accessibility bus as an application that answers nothing, as the
// application's main thread answers nothing while it waits for the helper,
// then looks up the frontmost application and the focused element with a
// messaging timeout of SECONDS and says "frontmost PID MS" and "focused
// PID MS" (the process of what it found, 0 for nothing, and the time the
// look-up took).

#include "platform/accessibility/AtspiAccessibility.h"

#include <dbus/dbus.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

DBusMessage* callAndWait(DBusConnection* bus, DBusMessage* call) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 10000, &error);
    dbus_message_unref(call);
    if (dbus_error_is_set(&error)) {
        std::fprintf(stderr, "%s\n", error.message);
        std::exit(1);
    }
    return reply;
}

// Joins the accessibility bus as an application whose messages nobody
// reads: the connection is never dispatched.
void showUnansweringApplication() {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!session) std::exit(1);
    DBusMessage* reply = callAndWait(
        session, dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    const char* address = nullptr;
    if (!dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID)) std::exit(1);
    DBusConnection* bus = dbus_connection_open_private(address, &error);
    if (!bus || !dbus_bus_register(bus, &error)) std::exit(1);
    DBusMessage* embed = dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                                      "org.a11y.atspi.Socket", "Embed");
    DBusMessageIter arguments, reference;
    dbus_message_iter_init_append(embed, &arguments);
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_STRUCT, nullptr, &reference);
    const char* name = dbus_bus_get_unique_name(bus);
    const char* path = "/org/a11y/atspi/accessible/root";
    dbus_message_iter_append_basic(&reference, DBUS_TYPE_STRING, &name);
    dbus_message_iter_append_basic(&reference, DBUS_TYPE_OBJECT_PATH, &path);
    dbus_message_iter_close_container(&arguments, &reference);
    dbus_message_unref(callAndWait(bus, embed));
}

} // namespace

int main(int argc, char** argv) {
    double accessibleSeconds = 0;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--block-signals") {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            for (int ignored : {SIGTERM, SIGINT, SIGHUP}) ::signal(ignored, SIG_IGN);
        } else if (argument == "--accessible" && index + 1 < argc) {
            accessibleSeconds = std::atof(argv[++index]);
        }
    }
    if (accessibleSeconds > 0) showUnansweringApplication();
    platform::accessibility::AtspiAccessibility accessibility(VELMORA_ACCESSIBILITY_HELPER);
    const bool trusted = accessibility.isProcessTrusted();
    std::fprintf(stderr, "helper %d %s\n", accessibility.helperProcess().value_or(0),
                 trusted ? "trusted" : "untrusted");
    if (accessibleSeconds > 0) {
        accessibility.setSystemWideMessagingTimeout(accessibleSeconds);
        using Clock = std::chrono::steady_clock;
        const auto milliseconds = [](Clock::time_point since) {
            return static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
        };
        auto start = Clock::now();
        const auto frontmost = accessibility.frontmostApplication();
        std::fprintf(stderr, "frontmost %d %lld\n", frontmost ? frontmost->processIdentifier : 0, milliseconds(start));
        start = Clock::now();
        const auto focused = accessibility.systemWideFocusedElement();
        const auto process = focused ? focused->processIdentifier() : std::nullopt;
        std::fprintf(stderr, "focused %d %lld\n", process.value_or(0), milliseconds(start));
    }
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    ::_exit(0);
}
