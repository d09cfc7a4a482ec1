#include "pipeline/helper/helper_drivers.h"

#include "pipeline/ae/auto_exposure.h"

PLHelperDrivers DefaultHelperDrivers() {
    PLHelperDrivers d;
    d.autoExposure8 = [](PLContext8* ctx, const void* frame, const RECT* roi, std::size_t bytes) {
        return AutoExposure(ctx, frame, roi, bytes);
    };
    d.autoExposure16 = [](PLContext16* ctx, const void* frame, const RECT* roi, std::size_t bytes) {
        return AutoExposure(ctx, frame, roi, bytes);
    };
    d.roundExpoTimeToHZ = PL_RoundExpoTimeToHZ;
    return d;
}

PLHelperDrivers& HelperDrivers() {
    static PLHelperDrivers drivers = DefaultHelperDrivers();
    return drivers;
}
