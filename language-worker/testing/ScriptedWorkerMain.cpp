// The language worker on the scripted engine, for tests that need exact
// probabilities, injected failures or the parameters the worker passes.
// Only this program reads the test variables:
//   VELMORA_SCRIPTED_WHISPER_VERSION, VELMORA_SCRIPTED_WHISPER_MAX_ID (the engine);
//   VELMORA_TEST_CUSTOM_WORDS_MODEL: a model descriptor as JSON that takes the
//   contract model's place, so a custom-words session can load a fixture.
#include "language-worker/VelmoraLanguageWorkerMain.h"
#include "language-worker/testing/ScriptedWhisperEngine.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonReader.h"
#include "worker-protocol/CustomWordsBoostContract.h"

#include <cstdlib>

int main(int argc, char** argv) {
    using namespace velmora;
    langworker::testing::ScriptedWhisperEngine engine(
        langworker::testing::ScriptedWhisperEngine::settingsFromEnvironment());
    ipc::AutomaticLanguageIDModelDescriptor customWordsModel = ipc::CustomWordsBoostContract::model();
    if (const char* fixture = std::getenv("VELMORA_TEST_CUSTOM_WORDS_MODEL")) {
        customWordsModel = platform::foundation::decodeJson<ipc::AutomaticLanguageIDModelDescriptor>(
            platform::foundation::parseJson(fixture));
    }
    langworker::VelmoraLanguageWorkerMain::main(std::vector<std::string>(argv, argv + argc), engine, customWordsModel);
}
