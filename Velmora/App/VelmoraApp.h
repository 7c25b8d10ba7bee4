#pragma once

namespace velmora {

// The application's entry: one instance per user, the controller, the
// delegate and the event loop. Answers the process's exit status.
struct VelmoraApp {
    static int main(int argc, char** argv);
};

} // namespace velmora
