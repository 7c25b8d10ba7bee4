/*
 * Hands the command line to ParakeetWorkerMain; returning from there means exit status 0.
 */
#include "VelmoraParakeetWorker/ParakeetWorkerMain.h"

int main(int argc, char** argv) {
    velmora::worker::ParakeetWorkerMain::main(argc, argv);
}
