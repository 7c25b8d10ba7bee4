// Records a 1 kHz sine through a BoundedAudioFileWriter into the file named
// on the command line until it is killed; the crash-safety test kills it.
#include "Velmora/Audio/BoundedAudioFileWriter.h"

#include "AudioTestBuffers.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) return 64;
    auto writer = velmora::BoundedAudioFileWriter::make(argv[1], platform::audio::AudioFormat::standard(48000, 1), 128,
                                                        12000, int64_t{1} << 30, 5, nullptr);
    velmora::testing::SignalSource source(1000, 48000, 48000);
    while (true) {
        if (writer->enqueue(*source.next(1024), false)) {
            std::fputs("the writer refused a buffer\n", stderr);
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
