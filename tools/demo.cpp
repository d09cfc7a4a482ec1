// The main job on a simulated camera. Until cameras stream, it prints the module's start-up state and the
// model catalog.
#include "core/catalog/model_catalog_print.h"
#include "core/runtime/init_dll.h"
#include "core/runtime/log.h"

#include <cstdio>

int main() {
    InitDll(); // as the module does when it is loaded: switches (LUMIVEX_REGISTRY) and log files
    std::printf("lumivex: option flags 0x%x\n", g_optionFlags);
    PrintModelCatalog(stdout);
    return 0;
}
