// Fuzz target: the dark-field and flat-field file readers on arbitrary bytes, for 8-bit and 16-bit contexts
// and for one-plane and three-plane pixel formats.
#include "pipeline/calib/calibration.h"
#include "pipeline/context/pl_context.h"
#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

PLInitParam params(std::uint8_t format) {
    // Static because the returned parameters still point at this table after the function has
    // ended.
    static const std::uint8_t formats[12] = {1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    PLInitParam p;
    p.outputWidth = p.frameWidth = 16;
    p.outputHeight = p.frameHeight = 8;
    p.colour = 1;
    p.pixelFormat = format;
    p.supportedFormats = formats;
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The process id in the name keeps fuzzing processes that run side by side from overwriting
    // each other's input.
    static const std::string file =
        (std::filesystem::temp_directory_path() / ("lvx_fuzz_calib_" + std::to_string(getpid()))).string();
    static const plat::wstring16 path = plat::toWide(file);
    static PLInitParam raw = params(0), rgb = params(8);
    // Built on the first input and kept for the life of the process, so whatever an import leaves
    // in a context is still there for the next input.
    static PLContext8* c8 = PL_Init<PLContext8>(&raw);
    static PLContext8* c8rgb = PL_Init<PLContext8>(&rgb);
    static PLContext16* c16 = PL_Init<PLContext16>(&raw);
    // Mode "wb" truncates, so a short input carries no tail of a longer one before it.
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // Four sizes for the same bytes: 16 x 8, the frame size of the contexts, then 16 x 2, 4 x 8
    // and 4 x 2.
    for (int w : {16, 4})
        for (int h : {8, 2}) {
            PL_DfcImport(c8, path.c_str(), w, h);
            PL_DfcImport(c8rgb, path.c_str(), w, h);
            PL_DfcImport(c16, path.c_str(), w, h);
            PL_FfcImport(c8, path.c_str(), w, h);
            PL_FfcImport(c8rgb, path.c_str(), w, h);
            PL_FfcImport(c16, path.c_str(), w, h);
        }
    // Zero even for bytes that are no valid file, which lets libFuzzer keep the input in its
    // corpus.
    return 0;
}
