// LUMIVEX_SIMULATE: the list of product ids a development build's module and demo make simulated cameras of,
// its parsing and the process-wide host that holds those cameras.
#include "platform/host.h"
#include "sim/boards/model_boards.h"
#include "sim/sim_camera.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace sim {

std::vector<CameraConfig> ParseSimulateList(const std::string& text, std::vector<std::string>* rejected) {
    std::vector<CameraConfig> list;
    std::map<std::uint16_t, std::uint32_t> nextIndex;
    const auto isSeparator = [](char ch) { return ch == ',' || ch == ';' || ch == ' ' || ch == '\t'; };
    const auto isHex = [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    };
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        std::size_t j = i;
        while (j < text.size() && !isSeparator(text[j]))
            ++j;
        const std::string entry = text.substr(i, j - i);
        i = j;
        if (entry.empty()) continue;
        CameraConfig c;
        std::string item = entry;
        bool good = true;
        // Prefixes: "w:" a WinUSB camera, "c:" the Cmos board; any other letter before a colon is an error.
        while (good && item.size() >= 2 && item[1] == ':') {
            if (item[0] == 'w' || item[0] == 'W')
                c.backend = Backend::WinUsb;
            else if (item[0] == 'c' || item[0] == 'C')
                c.board = Board::Cmos;
            else
                good = false;
            item = item.substr(2);
        }
        if (item.size() >= 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) item = item.substr(2);
        // One to four hex digits, not zero: a 16-bit USB product id.
        good = good && !item.empty() && item.size() <= 4;
        for (char ch : item)
            good = good && isHex(ch);
        const unsigned long pid = good ? std::strtoul(item.c_str(), nullptr, 16) : 0;
        if (!good || pid == 0) {
            if (rejected) rejected->push_back(entry);
            continue;
        }
        c.pid = static_cast<std::uint16_t>(pid);
        c.index = nextIndex[c.pid]++;
        char inst[24];
        std::snprintf(inst, sizeof inst, "SIM%04X%02u", static_cast<unsigned>(c.pid), c.index);
        c.instance = inst;
        list.push_back(c);
    }
    return list;
}

namespace {
std::atomic<SimHost*> g_environmentHost{nullptr};
}

SimHost* EnvironmentHost() {
    return g_environmentHost.load();
}

std::string DescribeRejectedSimulateEntry(const std::string& entry) {
    return "LUMIVEX_SIMULATE: \"" + entry +
           "\" is not a product id (1 to 4 hex digits, not 0, after an optional \"w:\" or \"c:\"); skipped\n";
}

std::size_t InstallFromEnvironment() {
#ifdef LUMIVEX_SIMULATOR
    const char* text = std::getenv("LUMIVEX_SIMULATE");
    if (!text || !*text) return 0;
    // Never destroyed: its cameras' threads may still wait on the process's events at exit.
    static SimHost* host = new SimHost;
    static std::once_flag once;
    std::call_once(once, [text] {
        std::vector<std::string> rejected;
        for (const CameraConfig& c : ParseSimulateList(text, &rejected)) {
            // A camera of a model whose board is simulated speaks that board; any other id the plain dialect.
            if (c.backend == Backend::KernelDriver && c.board == Board::SonyCmos && HasModelBoard(c.pid))
                AddModelCamera(*host, c.pid);
            else
                host->add(c);
        }
        for (const std::string& entry : rejected)
            plat::debugOutput(DescribeRejectedSimulateEntry(entry).c_str());
        plat::setUsbHost(host);
        g_environmentHost = host;
    });
    return host->size();
#else
    return 0;
#endif
}

} // namespace sim
