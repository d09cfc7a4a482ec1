// Records, callback types and event codes of the camera object's interfaces.
#pragma once

#include "pipeline/context/pl_context.h"
#include "platform/com.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/types.h"

#include <cstddef>
#include <cstdint>

struct ModelInfo;
struct PresetRecord;

// Description of one delivered frame (24 bytes).
struct VelkorFrameInfo {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t flags; // bit 0 sequence number valid, bit 1 timestamp valid
    std::uint32_t sequence;
    std::uint64_t timestamp; // microseconds
};
static_assert(sizeof(VelkorFrameInfo) == 24);

constexpr std::uint32_t kFrameSequenceValid = 1;
constexpr std::uint32_t kFrameTimestampValid = 2;

// One element of the pull queues. The buffer belongs to the pool it came from until the application gives
// it back with returnbuffer (or keeps it and releases it with freebuffer).
struct VelkorImageRecord {
    void* data;
    VelkorFrameInfo info;
    std::uint8_t pixelFormat;
    std::uint8_t stillPool; // 1: the buffer belongs to the still pool
    std::uint8_t reserved[6];
};
static_assert(sizeof(VelkorImageRecord) == 40);

// Counters of get_FrameStatistics: frames ok, frames retried, errors, the latest sequence gap, then the
// device's retry and bad-packet counters.
struct VelkorFrameStatistics {
    std::uint32_t framesOk;
    std::uint32_t framesRetried;
    std::uint32_t errors;
    std::uint32_t sequenceGap;
    std::uint32_t deviceRetries;
    std::uint32_t deviceBadPackets;
};
static_assert(sizeof(VelkorFrameStatistics) == 24);

// The focus-motor record a model fills (no catalogued model has a focus motor).
struct VelkorFocusMotor {
    std::int16_t position;
    std::int16_t reserved[15];
};
static_assert(sizeof(VelkorFocusMotor) == 32);

// Callbacks of the application. `ctx` is the context handed over with each.
using VelkorDataCallback = void (*)(const void* data, const BITMAPINFOHEADER* header, std::int32_t still,
                                    void* ctx);
using VelkorDataCallbackV2 = void (*)(const void* data, const VelkorFrameInfo* info, std::int32_t still,
                                      void* ctx);
using VelkorDataCallbackV3 = void (*)(const void* data, const BITMAPINFOHEADER* header, std::int32_t still,
                                      void* rawCopy, void* buffer48, const VelkorFrameInfo* info,
                                      std::uint32_t pixelFormat, std::uint32_t fourcc, std::uint64_t user,
                                      void* ctx);
using VelkorBufferCallback = void (*)(std::int32_t still, void** data, void** rawCopy, void** buffer48,
                                      void* ctx);
using VelkorEventCallback = void (*)(std::uint32_t event, void* ctx);
using VelkorRawCallback = void (*)(const void* raw, const RECT* roi, std::uint32_t pixelFormat, void* ctx);
using VelkorExpoCallback = void (*)(void* ctx);
using VelkorChromeCallback = void (*)(void* ctx);
using VelkorTempTintCallback = void (*)(std::int32_t temperature, std::int32_t tint, void* ctx);
using VelkorWhiteBalanceGainCallback = void (*)(const std::int32_t gain[3], void* ctx);
using VelkorBlackBalanceCallback = void (*)(const std::uint16_t level[3], void* ctx);
using VelkorGrabErrorCallback = void (*)(void* ctx, std::int32_t code);

// Event codes, the first argument of the event callback and the window message's wParam.
enum VelkorEvent : std::uint32_t {
    EVENT_EXPOSURE = 1,
    EVENT_TEMPTINT = 2,
    EVENT_CHROME = 3,
    EVENT_IMAGE = 4,
    EVENT_STILLIMAGE = 5,
    EVENT_WBGAIN = 6,
    EVENT_BLACK = 8,
    EVENT_FFC = 9,
    EVENT_DFC = 10,
    EVENT_ROI = 11,
    EVENT_LEVELRANGE = 12,
    EVENT_AUTOEXPO = 13,
    EVENT_ERROR = 0x80,
    EVENT_DEVICEGONE = 0x81,
    EVENT_NOFRAME_TIMEOUT = 0x82,
    EVENT_FOCUSPOS = 0x84,
    EVENT_NOPACKET_TIMEOUT = 0x85,
    EVENT_EXPO_START = 0x4000,
    EVENT_EXPO_STOP = 0x4001,
    EVENT_TRIGGER_ALLOW = 0x4002,
    EVENT_DEVICE_MESSAGE_EE = 0x4003,
    EVENT_FACTORY = 0x8001,
};
