// The display-list fuzz check, shared by the fuzz target (which has no Qt
// headers of its own) and the print tests: operations decoded from
// arbitrary bytes are dumped and played onto an image and into a PDF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvd::print {
class TDisplayList;
}

namespace cvd::print::fuzzing {

// The offscreen application of the fuzz program, with every Qt warning
// turned into a crash. Once per process; tests have their own.
void StartFuzzApplication();

// Decodes and plays Data; crashes (through the sanitizers or Qt's fatal
// warnings) on a fault, returns otherwise.
void PlayFuzzInput(const uint8_t* data, size_t size);

// The bytes PlayFuzzInput decodes back to List's operations (pictures
// included), for the seed corpus.
std::vector<uint8_t> EncodeForFuzzing(const TDisplayList& list);

}  // namespace cvd::print::fuzzing
