#pragma once

namespace velmora {

// The application's entry: one instance per history (a later launch hands
// over to the running one, or says that it runs and ends), the controller,
// the delegate and the event loop. Answers the process's exit status.
struct VelmoraApp {
    static int main(int argc, char** argv);
};

} // namespace velmora
