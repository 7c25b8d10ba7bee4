/*
 * Hands the process's arguments to VelmoraApp::main and returns its exit code.
 */
#include "Velmora/App/VelmoraApp.h"

int main(int argc, char** argv) {
    return velmora::VelmoraApp::main(argc, argv);
}
