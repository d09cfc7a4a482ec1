// The main job on a simulated camera: opens a camera through the camera library as an application does (the
// id the enumeration gives, then OpenInternal), streams frames through the whole image pipeline to a data
// callback, writes the last frame as a BMP file and prints the frame rate and the frame statistics.
#include "camera/base_impl.h"
#include "camera/enum/enum_device.h"
#include "core/catalog/model_table.h"
#include "core/runtime/init_dll.h"
#include "core/runtime/log.h"
#include "core/usb/usb_device.h"
#include "sim/boards/model_boards.h"
#include "sim/catalog_walk.h"
#include "sim/sim_camera.h"
#include "tools/bmp_file.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Streams frames from a simulated camera in one process. main settles the model and checks the
// options, the resolution and the output path before it builds the simulated host, finds the
// camera by its id and opens it. Frames arrive in Received::OnFrame, which copies them under a
// mutex and wakes main; main stops and closes the camera before it works out the figures and
// writes the file. With "all", WalkAll takes the place of all this. Exit code 2 comes from Fail, 1
// from a device that does not open or start, a stall or a failed catalog row.
const char kUsage[] =
    "usage: lumivex_demo [--model PID|all] [--frames N] [--resolution INDEX] [--output FILE] [--help]\n"
    "Opens a simulated camera through the camera library, streams N frames through the image pipeline to a\n"
    "data callback, writes the last frame as a 24-bit BMP file and prints the frame rate and statistics.\n"
    "  --model PID         product id of the camera, in hex (default: the first id of LUMIVEX_SIMULATE,\n"
    "                      else 0x11ea, a Kelp1 colour camera); \"all\" walks the whole catalog: each row\n"
    "                      with a driver streams N frames (default 2) from each of its product ids at its\n"
    "                      smallest resolution, one line per row, and the last line counts the rows "
    "streamed\n"
    "  --frames N          frames to stream, 1 to 10000 (default 30)\n"
    "  --resolution INDEX  preview resolution of the model (default 0, the full sensor)\n"
    "  --output FILE       the BMP file written (default lumivex-frame.bmp)\n"
    "Switches come from the file hive named by LUMIVEX_REGISTRY, as the module reads them from the "
    "registry.\n";

struct Options {
    std::uint16_t pid = 0x11ea;
    bool all = false;
    // The "Given" flags tell a value the user set from a default: the catalog walk uses 2 frames
    // unless --frames was given, and refuses --resolution and --output.
    bool framesGiven = false;
    bool resolutionGiven = false;
    bool outputGiven = false;
    int frames = 30;
    std::uint32_t resolution = 0;
    std::string output = "lumivex-frame.bmp";
};

// The product ids the demo can open: catalogued, with a driver and a simulated board.
std::string ModelChoices() {
    std::string s;
    for (const ModelTableEntry& row : RegisteredModelRows())
        for (std::uint16_t pid : row.pid) {
            // Id 0 marks an unused place in a row. The other two conditions are those main checks
            // before opening, so the list offers what main would accept.
            if (pid == 0 || !row.factory || !sim::HasModelBoard(pid)) continue;
            char line[96];
            std::snprintf(line, sizeof line, "  0x%04x  %s\n", static_cast<unsigned>(pid),
                          plat::toUtf8(row.info->name).c_str());
            s += line;
        }
    return s;
}

// Prints the message, then a ready-made text such as the usage or a list of choices, and returns 2
// for main to pass on.
int Fail(const std::string& message, const std::string& choices = std::string()) {
    std::fprintf(stderr, "lumivex_demo: %s\n", message.c_str());
    if (!choices.empty()) std::fprintf(stderr, "%s", choices.c_str());
    return 2;
}

// Reads a whole text as a number in the given base, up to and including max: "11ea" in base 16 is
// 4586. *out is written only on success.
bool ParseNumber(const std::string& text, int base, unsigned long max, unsigned long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoul reports overflow through errno and does not clear it on success.
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), &end, base);
    // strtoul accepts a minus sign and turns "-1" into a huge positive number, so the sign is
    // refused here.
    if (errno != 0 || !end || *end != '\0' || text[0] == '-' || v > max) return false;
    *out = v;
    return true;
}

// Frames the data callback received.
struct Received {
    // Guards all the fields below; OnFrame and main both take it.
    std::mutex m;
    std::condition_variable cv;
    int frames = 0;
    VelkorFrameInfo info{};
    std::vector<std::uint8_t> last; // RGB24, bottom-up rows of 4-byte multiples
    std::chrono::steady_clock::time_point first, latest;

    // A plain function, as the library's callback needs; ctx is the Received object that main
    // hands to start.
    static void OnFrame(const void* data, const VelkorFrameInfo* info, std::int32_t, void* ctx) {
        auto* r = static_cast<Received*>(ctx);
        // Read before the lock, so that waiting for main does not shift the arrival time.
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> g(r->m);
        if (data && info) {
            r->info = *info;
            // Each row is padded to a multiple of 4 bytes: a width of 5 gives (15 + 3) & ~3 = 16
            // bytes per row.
            const std::size_t bytes = std::size_t{(info->width * 3 + 3) & ~3u} * info->height;
            // A copy, because main reads the frame after the camera has been closed.
            r->last.assign(static_cast<const std::uint8_t*>(data),
                           static_cast<const std::uint8_t*>(data) + bytes);
        }
        if (r->frames == 0) r->first = now;
        r->latest = now;
        ++r->frames;
        r->cv.notify_all();
    }
};

// Whether `path` can be written: opened for appending, which creates a missing file and leaves an existing
// one as it is; a file created here is removed again.
bool ProbeOutput(const std::string& path, std::string* why) {
    std::error_code ec;
    // Must be asked before fopen, which creates a missing file. The form with an error code does
    // not throw.
    const bool existed = std::filesystem::exists(path, ec);
    // Cleared so that the reason reported is that of this fopen and not of an earlier call.
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) {
        *why = errno ? std::strerror(errno) : "cannot open";
        return false;
    }
    std::fclose(f);
    if (!existed) std::filesystem::remove(path, ec);
    return true;
}

// The whole catalog, row by row; 0 when every row with a driver streamed.
int WalkAll(const Options& o) {
    // Two frames per row keep a walk through the whole catalog short.
    const int frames = o.framesGiven ? o.frames : 2;
    const std::size_t rows = RegisteredModelRows().size();
    std::size_t streamed = 0, failed = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const sim::RowWalk w = sim::WalkCatalogRow(r, frames);
        std::printf("%s\n", sim::DescribeRowWalk(w).c_str());
        // Shows each row as soon as it is done, also when the output goes to a pipe.
        std::fflush(stdout);
        // Rows without a driver are neither streamed nor failed, but they count in the total. Of
        // 10 rows with 7 streamed, 1 failed and 2 without a driver, it prints "7 of 10" and
        // returns 1.
        if (w.streamed)
            ++streamed;
        else if (w.hasDriver)
            ++failed;
    }
    std::printf("%zu of %zu catalog rows streamed\n", streamed, rows);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    // LUMIVEX_SIMULATE names the default camera; what it holds that is no product id is named and skipped.
    bool simulateNamesNone = false;
    // An unset or empty variable leaves the built-in default. Otherwise the first usable id
    // becomes the default, which --model can still replace.
    if (const char* env = std::getenv("LUMIVEX_SIMULATE"); env && *env) {
        std::vector<std::string> rejected;
        const std::vector<sim::CameraConfig> cams = sim::ParseSimulateList(env, &rejected);
        for (const std::string& entry : rejected)
            std::fprintf(stderr, "%s", sim::DescribeRejectedSimulateEntry(entry).c_str());
        if (!cams.empty())
            o.pid = cams.front().pid;
        else
            simulateNamesNone = true;
    }
    // With a model given, the notice about an unusable LUMIVEX_SIMULATE is left out, since its
    // value no longer matters.
    bool modelGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const bool takesValue =
            arg == "--model" || arg == "--frames" || arg == "--resolution" || arg == "--output";
        if (!takesValue) return Fail("unknown option \"" + arg + "\"", kUsage);
        if (i + 1 >= argc) return Fail("option " + arg + " needs a value", kUsage);
        const std::string value = argv[++i];
        unsigned long v = 0;
        // Tested before the hex branch, as "all" is no number. A later --model with an id switches
        // the walk off again, so the last one counts.
        if (arg == "--model" && value == "all") {
            o.all = true;
        } else if (arg == "--model") {
            o.all = false;
            // "0x11ea" and "11ea" mean the same. A bare "0x" leaves an empty text, which
            // ParseNumber refuses.
            std::string hex =
                value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0 ? value.substr(2) : value;
            if (!ParseNumber(hex, 16, 0xFFFF, &v) || v == 0)
                return Fail("--model \"" + value + "\" is not a product id in hex; the choices are:",
                            ModelChoices());
            o.pid = static_cast<std::uint16_t>(v);
            modelGiven = true;
        } else if (arg == "--frames") {
            if (!ParseNumber(value, 10, 10000, &v) || v == 0)
                return Fail("--frames \"" + value + "\" is not a number from 1 to 10000");
            o.frames = static_cast<int>(v);
            o.framesGiven = true;
        } else if (arg == "--resolution") {
            // Only a rough bound. The model may be named later on the command line, so its own
            // number of resolutions is checked after the loop.
            if (!ParseNumber(value, 10, 15, &v))
                return Fail("--resolution \"" + value + "\" is not an index");
            o.resolution = static_cast<std::uint32_t>(v);
            o.resolutionGiven = true;
        } else {
            if (value.empty()) return Fail("--output needs a file name");
            o.output = value;
            o.outputGiven = true;
        }
    }
    // Checked after all options are read, so their order does not matter.
    if (o.all) {
        if (o.resolutionGiven || o.outputGiven)
            return Fail("--model all streams each row at its smallest resolution and writes no file; "
                        "leave out --resolution and --output");
        InitDll();
        return WalkAll(o);
    }

    if (simulateNamesNone && !modelGiven)
        std::fprintf(stderr, "lumivex_demo: LUMIVEX_SIMULATE names no product id; opening 0x%04x\n",
                     static_cast<unsigned>(o.pid));

    const ModelTableEntry* row = FindModelByProductId(o.pid);
    char pidText[16];
    std::snprintf(pidText, sizeof pidText, "0x%04x", static_cast<unsigned>(o.pid));
    // Covers an id that is not in the catalog, a row without a driver and a model without a
    // simulated board. row->info is used only after this.
    if (!row || !row->factory || !sim::HasModelBoard(o.pid))
        return Fail(std::string("no driver for product id ") + pidText + "; the choices are:",
                    ModelChoices());
    const ModelInfo& info = *row->info;
    // From here on o.resolution is a valid index into info.res, which is read again when streaming
    // starts.
    if (o.resolution >= info.previewCount) {
        std::string choices;
        for (std::uint32_t r = 0; r < info.previewCount; ++r)
            choices += "  " + std::to_string(r) + "  " + std::to_string(info.res[r].width) + " x " +
                       std::to_string(info.res[r].height) + "\n";
        return Fail("--resolution " + std::to_string(o.resolution) + " is not a resolution of " +
                        plat::toUtf8(info.name) + "; the choices are:",
                    choices);
    }

    // The output is tried before any frame is taken, so that a path that cannot be written fails at once.
    if (std::string why; !ProbeOutput(o.output, &why)) return Fail("cannot write " + o.output + ": " + why);

    InitDll(); // as the module does when it is loaded: switches (LUMIVEX_REGISTRY) and log files
    std::printf("lumivex: option flags 0x%x\n", g_optionFlags);

    // Declared before useHost, which is built on it, and therefore destroyed after it.
    sim::SimHost host;
    sim::ScopedHost useHost(host);
    sim::SimCamera* simCam = sim::AddModelCamera(host, o.pid);
    if (!simCam) return Fail(std::string("no simulated board for ") + pidText);

    // EnumDevice gets only a pointer and no length, so the buffer has room for the maximum number
    // of entries.
    std::vector<DeviceEntry> found(kDeviceEntryMax);
    const std::uint32_t n = EnumDevice(found.data());
    const DeviceEntry* entry = nullptr;
    for (std::uint32_t i = 0; i < n; ++i)
        if (plat::wstring16(found[i].id) == simCam->id()) entry = &found[i];
    if (!entry) return Fail("the enumeration did not find the simulated camera");
    std::printf("camera: %s, id %s, product id %s\n", plat::toUtf8(entry->displayName).c_str(),
                plat::toUtf8(entry->id).c_str(), pidText);

    std::printf("opening ...\n");
    std::fflush(stdout);
    BaseImpl* cam = OpenInternal(entry->id);
    if (!cam) return Fail("the camera could not be opened");
    // A camera object can come back although its USB device failed to open; hrusb holds that
    // result. The object must be closed then too, as on each path from here on.
    if (cam->device && cam->device->hrusb != S_OK) {
        std::fprintf(stderr, "lumivex_demo: the device did not open: 0x%08x\n",
                     static_cast<unsigned>(cam->device->hrusb));
        cam->close();
        return 1;
    }
    cam->previewIndex = o.resolution;
    std::printf("streaming %d frames of %u x %u ...\n", o.frames, info.res[o.resolution].width,
                info.res[o.resolution].height);
    std::fflush(stdout);

    // The callback writes to this object until the camera is stopped, so it must outlive the
    // streaming.
    Received got;
    const auto t0 = std::chrono::steady_clock::now();
    HRESULT hr =
        cam->start(nullptr, &Received::OnFrame, nullptr, nullptr, &got, nullptr, nullptr, nullptr, 0, 0);
    if (FAILED(hr)) {
        std::fprintf(stderr, "lumivex_demo: start failed: 0x%08x\n", static_cast<unsigned>(hr));
        cam->close();
        return 1;
    }
    bool stalled = false;
    {
        // wait_for gives the lock up while it waits, which lets OnFrame store a frame. The rest of
        // the loop holds it and can read the fields directly.
        std::unique_lock<std::mutex> l(got.m);
        int shown = -1;
        while (got.frames < o.frames) {
            const int before = got.frames;
            // The limit of 15 s applies to each wait for a new frame, not to the whole run.
            // Comparing with the count before the wait ignores wake-ups without a frame.
            if (!got.cv.wait_for(l, std::chrono::seconds(15), [&] { return got.frames != before; })) {
                stalled = true;
                break;
            }
            if (got.frames != shown) {
                shown = got.frames;
                std::printf("\r  frame %d of %d", shown, o.frames);
                std::fflush(stdout);
            }
        }
        std::printf("\n");
    }
    // The lock was given up at the end of the block above, so a callback still under way can
    // finish while the streaming stops.
    cam->stop();
    const auto t1 = std::chrono::steady_clock::now();
    VelkorFrameStatistics stats{};
    // Read after the stop, when the counts have settled, and before close, after which cam is not
    // used again.
    cam->get_FrameStatistics(&stats);
    cam->close();

    std::lock_guard<std::mutex> g(got.m);
    if (got.frames == 0) return Fail("no frame arrived");
    if (stalled)
        std::fprintf(stderr, "lumivex_demo: no frame for 15 s; stopped after %d frames\n", got.frames);
    const double span = std::chrono::duration<double>(got.latest - got.first).count();
    const double total = std::chrono::duration<double>(t1 - t0).count();
    // Frames may go on arriving until stop takes effect, so this number can be higher than the one
    // asked for.
    std::printf("frames: %d of %u x %u in %.2f s", got.frames, got.info.width, got.info.height, total);
    // Uses the gaps between frames: 31 frames with 3 s from first to last are 30 / 3 = 10.00 per
    // second. The total above also includes starting and stopping.
    if (got.frames > 1 && span > 0) std::printf(", %.2f frames per second", (got.frames - 1) / span);
    std::printf("\n");
    std::printf(
        "statistics: %u read, %u retried, %u errors, %u sequence gaps, %u device retries, %u bad packets\n",
        stats.framesOk, stats.framesRetried, stats.errors, stats.sequenceGap, stats.deviceRetries,
        stats.deviceBadPackets);
    double sum[3] = {0, 0, 0};
    // The same padded row length that OnFrame used for its copy.
    const std::size_t stride = (got.info.width * 3 + 3) & ~3u;
    for (std::uint32_t y = 0; y < got.info.height; ++y)
        for (std::uint32_t x = 0; x < got.info.width; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += got.last[y * stride + x * 3 + c];
    const double pixels = double(got.info.width) * got.info.height;
    // The bytes of a pixel are blue, green, red, so index 2 holds the red sum.
    std::printf("last frame: mean red %.1f, green %.1f, blue %.1f\n", sum[2] / pixels, sum[1] / pixels,
                sum[0] / pixels);
    if (!lvxtools::WriteBmp(o.output, got.info.width, got.info.height, got.last))
        return Fail("could not write " + o.output);
    std::error_code ec;
    // With an error code this does not throw; on failure the path is printed as it was given.
    const std::filesystem::path where = std::filesystem::absolute(o.output, ec);
    std::printf("written: %s\n", ec ? o.output.c_str() : where.string().c_str());
    // A stalled run still writes its last frame but reports failure.
    return stalled ? 1 : 0;
}
