/*
 * Gives each thread its own device-call depth, changed through the reference.
 */
#include "models/common/pl_hlper.h"

int& DeviceSequenceDepth() {
    thread_local int depth = 0;
    return depth;
}
