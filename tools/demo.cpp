// The main job on a simulated camera. Until cameras stream, it prints the module's start-up state and the
// model catalog.
#include "core/catalog/model_catalog_print.h"
#include "core/runtime/log.h"

#include <cstdio>

int main() {
    std::printf("lumivex: option flags 0x%x\n", g_optionFlags);
    PrintModelCatalog(stdout);
    return 0;
}
