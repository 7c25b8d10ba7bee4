/*
 * Runs the language worker on the real whisper engine, handing it the command line as strings and
 * the contract's own custom-words model.
 */
#include "language-worker/RealWhisperEngine.h"
#include "language-worker/VelmoraLanguageWorkerMain.h"
#include "worker-protocol/CustomWordsBoostContract.h"

int main(int argc, char** argv) {
    velmora::langworker::RealWhisperEngine engine;
    velmora::langworker::VelmoraLanguageWorkerMain::main(std::vector<std::string>(argv, argv + argc), engine,
                                                         velmora::ipc::CustomWordsBoostContract::model());
}
