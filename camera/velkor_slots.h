// The slots of the IVelkor interface family, each interface once, in slot order (after the three IUnknown
// slots). Every declaration of the family is generated from these tables: the interfaces themselves
// (velkor_interfaces.h), the camera object's default slots and adapters (camera/velkor_defaults.h),
// the forwarders of objects that hand each slot to a camera object (LVX_VELKOR_FORWARD below) and the test
// fakes. A new operation goes at the end of its table, never between two rows.
//
// A row is X(interface, kind, result, type, name, (parameters), (argument names)):
//   kind   Fwd   an ordinary operation
//          Rule  defined for every implementer through other slots of the same object (the integer forms of
//                the vignetting settings); forwarders compute it themselves instead of forwarding it
//          Split the same name and parameters also exist in another base of the camera object with another
//                meaning; the camera object routes it to its own function Impl_<interface>_<name>
//          End   the slot that ends the object (close): an ordinary operation, but never counted among the
//                calls in flight, since it waits for them (camera/slot_gate.h)
//   result H an HRESULT, V a value, C a value or a negative result code, N nothing
//
// Sizes of the buffers an application hands in are part of each operation's contract; they are given here
// where the parameter list cannot carry them.
#pragma once

#include "camera/velkor_types.h"

// clang-format off
#define LVX_SLOTS_IVelkor(X) \
    X(IVelkor, Fwd, H, HRESULT, put_Size, (std::int32_t width, std::int32_t height), (width, height)) \
    X(IVelkor, Fwd, H, HRESULT, get_Size, (std::int32_t* width, std::int32_t* height), (width, height)) \
    X(IVelkor, Fwd, H, HRESULT, put_eSize, (std::uint32_t index), (index)) \
    X(IVelkor, Fwd, H, HRESULT, get_eSize, (std::uint32_t* index), (index)) \
    X(IVelkor, Fwd, H, HRESULT, LevelRangeAuto, (), ()) \
    X(IVelkor, Fwd, H, HRESULT, GetHistogram, (PLHistogramCallback fn, void* ctx), (fn, ctx)) \
    X(IVelkor, Fwd, H, HRESULT, put_ExpoCallback, (VelkorExpoCallback fn, void* ctx), (fn, ctx)) \
    X(IVelkor, Fwd, H, HRESULT, get_AutoExpoEnable, (std::int32_t* enable), (enable)) \
    X(IVelkor, Fwd, H, HRESULT, put_AutoExpoEnable, (std::int32_t enable), (enable)) \
    X(IVelkor, Fwd, H, HRESULT, get_AutoExpoTarget, (std::uint16_t* target), (target)) \
    X(IVelkor, Fwd, H, HRESULT, put_AutoExpoTarget, (std::uint16_t target), (target)) \
    X(IVelkor, Fwd, H, HRESULT, AwbInit, (VelkorWhiteBalanceGainCallback fn, void* ctx), (fn, ctx)) \
    X(IVelkor, Fwd, H, HRESULT, put_AllRects, (const RECT* rect), (rect)) \
    X(IVelkor, Fwd, H, HRESULT, get_AllRects, (RECT* rect), (rect)) \
    X(IVelkor, Fwd, H, HRESULT, put_AERectBlink, (std::int32_t on), (on)) \
    X(IVelkor, Fwd, H, HRESULT, get_AERectBlink, (std::int32_t* on), (on)) \
    X(IVelkor, Fwd, H, HRESULT, put_VignetEnable, (std::int32_t enable), (enable)) \
    X(IVelkor, Fwd, H, HRESULT, get_VignetEnable, (std::int32_t* enable), (enable)) \
    X(IVelkor, Fwd, H, HRESULT, put_VignetAmount, (double amount), (amount)) \
    X(IVelkor, Fwd, H, HRESULT, get_VignetAmount, (double* amount), (amount)) \
    X(IVelkor, Fwd, H, HRESULT, put_VignetStart, (double start), (start)) \
    X(IVelkor, Fwd, H, HRESULT, get_VignetStart, (double* start), (start)) \
    X(IVelkor, Fwd, H, HRESULT, put_WhiteBalanceGain, (const std::int32_t gain[3]), (gain)) \
    X(IVelkor, Fwd, H, HRESULT, get_WhiteBalanceGain, (std::int32_t gain[3]), (gain)) \
    X(IVelkor, Fwd, H, HRESULT, put_Hue, (std::int32_t hue), (hue)) \
    X(IVelkor, Fwd, H, HRESULT, get_Hue, (std::int32_t* hue), (hue)) \
    X(IVelkor, Fwd, H, HRESULT, put_Saturation, (std::int32_t saturation), (saturation)) \
    X(IVelkor, Fwd, H, HRESULT, get_Saturation, (std::int32_t* saturation), (saturation)) \
    X(IVelkor, Fwd, H, HRESULT, put_Brightness, (std::int32_t brightness), (brightness)) \
    X(IVelkor, Fwd, H, HRESULT, get_Brightness, (std::int32_t* brightness), (brightness)) \
    X(IVelkor, Fwd, H, HRESULT, get_ExpoTime, (std::uint32_t* us), (us)) \
    X(IVelkor, Fwd, H, HRESULT, put_ExpoTime, (std::uint32_t us), (us)) \
    X(IVelkor, Fwd, H, HRESULT, get_ExpoAGain, (std::uint16_t* percent), (percent)) \
    X(IVelkor, Fwd, H, HRESULT, put_ExpoAGain, (std::uint16_t percent), (percent)) \
    X(IVelkor, Fwd, H, HRESULT, put_LevelRange, (const std::uint16_t low[4], const std::uint16_t high[4]), (low, high)) \
    X(IVelkor, Fwd, H, HRESULT, get_LevelRange, (std::uint16_t low[4], std::uint16_t high[4]), (low, high)) \
    X(IVelkor, Fwd, H, HRESULT, get_Contrast, (std::int32_t* contrast), (contrast)) \
    X(IVelkor, Fwd, H, HRESULT, put_Contrast, (std::int32_t contrast), (contrast)) \
    X(IVelkor, Fwd, H, HRESULT, get_Gamma, (std::int32_t* gamma), (gamma)) \
    X(IVelkor, Fwd, H, HRESULT, put_Gamma, (std::int32_t gamma), (gamma)) \
    X(IVelkor, Fwd, H, HRESULT, get_Chrome, (std::int32_t* mono), (mono)) \
    X(IVelkor, Fwd, H, HRESULT, put_Chrome, (std::int32_t mono), (mono)) \
    X(IVelkor, Fwd, H, HRESULT, get_VFlip, (std::int32_t* on), (on)) \
    X(IVelkor, Fwd, H, HRESULT, put_VFlip, (std::int32_t on), (on)) \
    X(IVelkor, Fwd, H, HRESULT, get_HFlip, (std::int32_t* on), (on)) \
    X(IVelkor, Fwd, H, HRESULT, put_HFlip, (std::int32_t on), (on)) \
    X(IVelkor, Fwd, H, HRESULT, put_Speed, (std::uint16_t level), (level)) \
    X(IVelkor, Fwd, H, HRESULT, get_Speed, (std::uint16_t* level), (level)) \
    X(IVelkor, Fwd, V, std::uint32_t, get_MaxSpeed, (), ()) \
    X(IVelkor, Fwd, H, HRESULT, put_HZ, (std::int32_t mode), (mode)) \
    X(IVelkor, Fwd, H, HRESULT, get_HZ, (std::int32_t* mode), (mode)) \
    X(IVelkor, Fwd, H, HRESULT, put_Skip, (std::int32_t skip), (skip)) \
    X(IVelkor, Fwd, H, HRESULT, get_Skip, (std::int32_t* skip), (skip)) \
    X(IVelkor, Fwd, H, HRESULT, put_ChromeCallback, (VelkorChromeCallback fn, void* ctx), (fn, ctx)) \
    X(IVelkor, Fwd, H, HRESULT, get_ExpoTimeRange, (std::uint32_t* minimum, std::uint32_t* maximum, std::uint32_t* def), (minimum, maximum, def)) \
    X(IVelkor, Fwd, H, HRESULT, get_ExpoAGainRange, (std::uint16_t* minimum, std::uint16_t* maximum, std::uint16_t* def), (minimum, maximum, def)) \
    X(IVelkor, Fwd, V, std::uint32_t, get_ResolutionNumber, (), ()) \
    X(IVelkor, Fwd, H, HRESULT, get_Resolution, (std::uint32_t index, std::int32_t* width, std::int32_t* height), (index, width, height)) \
    X(IVelkor, Fwd, H, HRESULT, put_TempTint, (std::int32_t temperature, std::int32_t tint), (temperature, tint)) \
    X(IVelkor, Fwd, H, HRESULT, get_TempTint, (std::int32_t* temperature, std::int32_t* tint), (temperature, tint)) \
    X(IVelkor, Rule, H, HRESULT, put_VignetAmountInt, (std::int32_t amount), (amount)) \
    X(IVelkor, Rule, H, HRESULT, get_VignetAmountInt, (std::int32_t* amount), (amount)) \
    X(IVelkor, Rule, H, HRESULT, put_VignetStartInt, (std::int32_t start), (start)) \
    X(IVelkor, Rule, H, HRESULT, get_VignetStartInt, (std::int32_t* start), (start)) \
    X(IVelkor, Fwd, H, HRESULT, AwbOnce, (VelkorTempTintCallback fn, void* ctx), (fn, ctx)) \
    X(IVelkor, Fwd, H, HRESULT, put_AWBRect, (const RECT* rect), (rect)) \
    X(IVelkor, Fwd, H, HRESULT, get_AWBRect, (RECT* rect), (rect)) \
    X(IVelkor, Fwd, H, HRESULT, put_AERect, (const RECT* rect), (rect)) \
    X(IVelkor, Fwd, H, HRESULT, get_AERect, (RECT* rect), (rect)) \
    X(IVelkor, Fwd, H, HRESULT, get_MonoMode, (), ()) \
    X(IVelkor, Fwd, H, HRESULT, put_AutoExpoMax, (std::uint32_t maxTime, std::uint16_t maxGain), (maxTime, maxGain)) \
    X(IVelkor, Fwd, H, HRESULT, get_RealExpoTime, (std::uint32_t* us), (us)) \
    X(IVelkor, Fwd, V, std::uint32_t, get_MaxBitDepth, (), ()) \
    X(IVelkor, Fwd, H, HRESULT, get_BitDepth, (std::int32_t* depth), (depth)) \
    X(IVelkor, Fwd, H, HRESULT, put_BitDepth, (std::int32_t depth), (depth)) \
    X(IVelkor, Fwd, H, HRESULT, get_Temperature, (std::int16_t* temperature), (temperature)) \
    X(IVelkor, Fwd, H, HRESULT, put_Temperature, (std::int16_t temperature), (temperature)) \
    X(IVelkor, Fwd, H, HRESULT, put_Roi, (std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height), (x, y, width, height)) \
    X(IVelkor, Fwd, H, HRESULT, get_Roi, (std::uint32_t* x, std::uint32_t* y, std::uint32_t* width, std::uint32_t* height), (x, y, width, height)) \
    X(IVelkor, Fwd, H, HRESULT, get_Fan, (std::uint16_t* level), (level)) \
    X(IVelkor, Fwd, H, HRESULT, put_Fan, (std::int32_t level), (level)) \
    X(IVelkor, Fwd, H, HRESULT, get_TEC, (std::int32_t* on), (on)) \
    X(IVelkor, Fwd, H, HRESULT, put_TEC, (std::int32_t on), (on)) \
    X(IVelkor, Fwd, H, HRESULT, get_ResolutionRatio, (std::uint32_t index, std::int32_t* numerator, std::int32_t* denominator), (index, numerator, denominator)) \
    X(IVelkor, Fwd, H, HRESULT, get_TECTarget, (std::int32_t* target), (target)) \
    X(IVelkor, Fwd, H, HRESULT, put_TECTarget, (std::int32_t target), (target)) \
    X(IVelkor, Fwd, V, std::uint32_t, get_MaxRetry, (), ()) \
    X(IVelkor, Fwd, H, HRESULT, get_PixelSize, (std::uint32_t index, float* x, float* y), (index, x, y)) \
    X(IVelkor, Fwd, C, std::int32_t, get_FanMaxSpeed, (), ()) \
    X(IVelkor, Fwd, H, HRESULT, get_FrameRate, (std::uint32_t* frames, std::uint32_t* ms, std::uint32_t* total), (frames, ms, total)) \
    X(IVelkor, Fwd, H, HRESULT, put_Option, (std::uint32_t option, std::int32_t value), (option, value)) \
    X(IVelkor, Fwd, H, HRESULT, get_Option, (std::uint32_t option, std::int32_t* value), (option, value)) \
    X(IVelkor, Fwd, H, HRESULT, put_Linear, (const std::uint8_t* table8, const std::uint16_t* table16), (table8, table16)) \
    X(IVelkor, Fwd, H, HRESULT, put_Curve, (const std::uint8_t* table8, const std::uint16_t* table16), (table8, table16)) \
    X(IVelkor, Fwd, H, HRESULT, put_ColorMatrix, (const double matrix[9]), (matrix)) \
    X(IVelkor, Fwd, H, HRESULT, put_InitWBGain, (const std::uint16_t gain[3]), (gain)) \
    X(IVelkor, Fwd, H, HRESULT, put_BlackBalance, (const std::uint16_t level[3]), (level)) \
    X(IVelkor, Fwd, H, HRESULT, get_BlackBalance, (std::uint16_t level[3]), (level)) \
    X(IVelkor, Fwd, H, HRESULT, AbbOnce, (VelkorBlackBalanceCallback fn, void* ctx), (fn, ctx)) \
    X(IVelkor, Fwd, H, HRESULT, put_ABBRect, (const RECT* rect), (rect)) \
    X(IVelkor, Fwd, H, HRESULT, get_ABBRect, (RECT* rect), (rect)) \
    X(IVelkor, Fwd, H, HRESULT, get_PixelFormat, (std::int32_t* format), (format)) \
    X(IVelkor, Fwd, H, HRESULT, put_PixelFormat, (std::int32_t format), (format)) \
    X(IVelkor, Fwd, H, HRESULT, FfcOnce, (), ()) \
    X(IVelkor, Fwd, H, HRESULT, get_FfcStatus, (std::int32_t* status), (status)) \
    X(IVelkor, Fwd, H, HRESULT, put_FfcStatus, (std::int32_t status), (status)) \
    X(IVelkor, Fwd, H, HRESULT, IoControl, (std::uint32_t line, std::uint32_t code, std::int32_t in, std::int32_t* out), (line, code, in, out)) \
    X(IVelkor, Fwd, H, HRESULT, DfcOnce, (), ()) \
    X(IVelkor, Fwd, H, HRESULT, get_DfcStatus, (std::int32_t* status), (status)) \
    X(IVelkor, Fwd, H, HRESULT, put_DfcStatus, (std::int32_t status), (status)) \
    X(IVelkor, Fwd, H, HRESULT, put_RealTime, (std::int32_t mode), (mode)) \
    X(IVelkor, Fwd, H, HRESULT, get_RealTime, (std::int32_t* mode), (mode)) \
    X(IVelkor, Split, H, HRESULT, Flush, (), ()) \
    X(IVelkor, Fwd, H, HRESULT, put_Negative, (std::int32_t on), (on)) \
    X(IVelkor, Fwd, H, HRESULT, get_Negative, (std::int32_t* on), (on)) \
    X(IVelkor, Fwd, H, HRESULT, write_Register, (std::uint8_t high, std::uint8_t low, std::uint16_t value), (high, low, value)) \
    X(IVelkor, Fwd, H, HRESULT, read_EEPROM, (std::int32_t address, std::uint8_t* buffer, std::uint32_t length), (address, buffer, length)) \
    X(IVelkor, Fwd, H, HRESULT, write_EEPROM, (std::int32_t address, const std::uint8_t* buffer, std::uint32_t length), (address, buffer, length)) \
    X(IVelkor, Fwd, H, HRESULT, read_Data, (std::uint8_t* buffer, std::uint32_t length), (buffer, length)) \
    X(IVelkor, Fwd, H, HRESULT, write_Data, (const std::uint8_t* buffer, std::uint32_t length), (buffer, length)) \
    X(IVelkor, Fwd, H, HRESULT, DfcExport, (const plat::wchar16* path), (path)) \
    X(IVelkor, Fwd, H, HRESULT, DfcImport, (const plat::wchar16* path), (path)) \
    X(IVelkor, Fwd, H, HRESULT, FfcExport, (const plat::wchar16* path), (path)) \
    X(IVelkor, Fwd, H, HRESULT, FfcImport, (const plat::wchar16* path), (path)) \
    X(IVelkor, Fwd, H, HRESULT, read_Pipe, (std::uint32_t pipe, void* buffer, std::uint32_t length), (pipe, buffer, length)) \
    X(IVelkor, Fwd, H, HRESULT, write_Pipe, (std::uint32_t pipe, const void* buffer, std::uint32_t length), (pipe, buffer, length)) \
    X(IVelkor, Fwd, H, HRESULT, wake_Pipe, (std::uint16_t value), (value)) \
    X(IVelkor, Fwd, H, HRESULT, get_AutoExpoMax, (std::uint32_t* maxTime, std::uint16_t* maxGain), (maxTime, maxGain)) \
    X(IVelkor, Fwd, H, HRESULT, put_AutoExpoMin, (std::uint32_t minTime, std::uint16_t minGain), (minTime, minGain)) \
    X(IVelkor, Fwd, H, HRESULT, get_AutoExpoMin, (std::uint32_t* minTime, std::uint16_t* minGain), (minTime, minGain)) \
    X(IVelkor, Fwd, H, HRESULT, get_FocusMotor, (VelkorFocusMotor* record), (record)) \
    X(IVelkor, Fwd, H, HRESULT, get_FinalSize, (std::int32_t* width, std::int32_t* height), (width, height)) \
    X(IVelkor, Fwd, H, HRESULT, put_LevelRangeV2, (std::uint16_t mode, const RECT* rect, const std::uint16_t low[4], const std::uint16_t high[4]), (mode, rect, low, high)) \
    X(IVelkor, Fwd, H, HRESULT, get_LevelRangeV2, (std::uint16_t* mode, RECT* rect, std::uint16_t low[4], std::uint16_t high[4]), (mode, rect, low, high))

// The camera object's internal operations, in the same table after IVelkor's.
//  start: the buffers a VelkorBufferCallback hands out stay the application's and hold, for a frame of the
//    preview resolution (a still: of its resolution) w x h: data, the larger of DIB(w, h) and DIB(h, w) at the
//    output mode's bits, and with raw output at least w x h x 3 bytes; raw copy, w x h x the pixel format's
//    bytes; 48-bit buffer, the larger of both orientations at 48 bits.
//  pullimage, pullstill: `pitch` 0 is the padded row of the requested bits, -1 packed rows, else the row
//    length in bytes; the buffer holds `height` rows of that pitch for the frame `info` describes (peek with a
//    null buffer first).
//  pullaximage: `size` is the sample's byte count, checked against the frame before anything is written.
//  pullaxstill: `size` is the sample's byte count, checked against the still frame before the grab.
//  get_Name: `name` holds 64 bytes; the answer is always terminated.
#define LVX_SLOTS_VelkorImplBase(X) \
    X(VelkorImplBase, Fwd, H, HRESULT, start, (VelkorDataCallback data, VelkorDataCallbackV2 dataV2, VelkorDataCallbackV3 dataV3, VelkorBufferCallback buffer, void* ctx, VelkorEventCallback event, void* eventCtx, plat::WindowHandle window, std::uint32_t message, std::int32_t paused), (data, dataV2, dataV3, buffer, ctx, event, eventCtx, window, message, paused)) \
    X(VelkorImplBase, Fwd, H, HRESULT, stop, (), ()) \
    X(VelkorImplBase, End, H, HRESULT, close, (), ()) \
    X(VelkorImplBase, Fwd, H, HRESULT, snap, (std::int32_t index, std::uint32_t count, std::uint64_t user), (index, count, user)) \
    X(VelkorImplBase, Fwd, H, HRESULT, trigger, (std::uint16_t count), (count)) \
    X(VelkorImplBase, Fwd, H, HRESULT, pause, (std::int32_t on), (on)) \
    X(VelkorImplBase, Fwd, H, HRESULT, pullimage, (void* buffer, std::int32_t bits, std::int32_t pitch, VelkorFrameInfo* info), (buffer, bits, pitch, info)) \
    X(VelkorImplBase, Fwd, H, HRESULT, pullstill, (void* buffer, std::int32_t bits, std::int32_t pitch, VelkorFrameInfo* info), (buffer, bits, pitch, info)) \
    X(VelkorImplBase, Fwd, H, HRESULT, pullaximage, (void* sample, std::int32_t size, plat::Event* abort, std::int64_t* timestamp), (sample, size, abort, timestamp)) \
    X(VelkorImplBase, Fwd, H, HRESULT, pullaxstill, (void* sample, std::int32_t size, plat::Event* abort), (sample, size, abort)) \
    X(VelkorImplBase, Fwd, H, HRESULT, popimage, (VelkorImageRecord* record), (record)) \
    X(VelkorImplBase, Fwd, H, HRESULT, popstill, (VelkorImageRecord* record), (record)) \
    X(VelkorImplBase, Fwd, H, HRESULT, returnbuffer, (VelkorImageRecord* record), (record)) \
    X(VelkorImplBase, Fwd, H, HRESULT, freebuffer, (VelkorImageRecord* record), (record)) \
    X(VelkorImplBase, Fwd, H, HRESULT, reserved1, (), ()) \
    X(VelkorImplBase, Fwd, H, HRESULT, reserved2, (), ()) \
    X(VelkorImplBase, Fwd, H, HRESULT, get_RawFormat, (std::uint32_t* fourcc, std::uint32_t* bits), (fourcc, bits)) \
    X(VelkorImplBase, Fwd, H, HRESULT, reserved3, (void* record72), (record72)) \
    X(VelkorImplBase, Fwd, H, HRESULT, reserved4, (void* record12), (record12)) \
    X(VelkorImplBase, Fwd, N, void, put_RawCallback, (VelkorRawCallback fn, void* ctx), (fn, ctx)) \
    X(VelkorImplBase, Fwd, N, void, put_RawHistogramCallback, (PLRawHistogramCallback fn, void* ctx), (fn, ctx)) \
    X(VelkorImplBase, Fwd, N, void, put_DemosaicCallback, (PLDemosaicCallback fn, void* ctx), (fn, ctx)) \
    X(VelkorImplBase, Split, H, HRESULT, ST4PlusGuide, (std::uint32_t direction, std::uint32_t ms), (direction, ms)) \
    X(VelkorImplBase, Split, V, std::int32_t, ST4PlusGuideState, (), ()) \
    X(VelkorImplBase, Fwd, N, void, put_NoFrameRateLimit, (std::int32_t on), (on)) \
    X(VelkorImplBase, Fwd, H, HRESULT, get_ModelValues, (std::int32_t* a, std::int32_t* b, std::int32_t* c), (a, b, c)) \
    X(VelkorImplBase, Fwd, H, HRESULT, write_Block, (const void* buffer, std::uint32_t length, std::uint16_t index), (buffer, length, index)) \
    X(VelkorImplBase, Fwd, H, HRESULT, get_BlockStatus, (), ()) \
    X(VelkorImplBase, Fwd, H, HRESULT, put_BlockSelect, (std::uint8_t value), (value)) \
    X(VelkorImplBase, Fwd, H, HRESULT, DeviceReset, (), ()) \
    X(VelkorImplBase, Fwd, V, std::uint32_t, read_Block, (void* buffer, std::uint32_t length, std::uint16_t index), (buffer, length, index)) \
    X(VelkorImplBase, Fwd, H, HRESULT, put_BlockControl, (std::uint8_t value), (value)) \
    X(VelkorImplBase, Fwd, H, HRESULT, send_VendorRequest, (std::uint8_t scramble, std::uint8_t bRequest, std::uint8_t direction, std::uint16_t wIndex, std::uint16_t wValue, void* buffer, std::uint32_t length, std::uint32_t* transferred), (scramble, bRequest, direction, wIndex, wValue, buffer, length, transferred)) \
    X(VelkorImplBase, Fwd, H, HRESULT, send_EndRequest, (), ()) \
    X(VelkorImplBase, Split, H, HRESULT, HasUSM, (), ()) \
    X(VelkorImplBase, Fwd, H, HRESULT, get_FrameRateEx, (std::uint32_t* frames, std::uint32_t* ms, std::uint32_t* total, std::uint32_t* delivered, std::uint32_t* totalDelivered), (frames, ms, total, delivered, totalDelivered)) \
    X(VelkorImplBase, Split, H, HRESULT, QueryFeature, (std::int32_t a, std::int32_t b, std::int32_t c), (a, b, c)) \
    X(VelkorImplBase, Fwd, N, void, get_FrameStatistics, (VelkorFrameStatistics* statistics), (statistics)) \
    X(VelkorImplBase, Fwd, H, HRESULT, get_VidPid, (std::uint16_t* vid, std::uint16_t* pid), (vid, pid)) \
    X(VelkorImplBase, Fwd, H, HRESULT, put_Name, (const char* name), (name)) \
    X(VelkorImplBase, Fwd, H, HRESULT, get_Name, (char name[64]), (name))

#define LVX_SLOTS_IVelkorStillImage(X) \
    X(IVelkorStillImage, Fwd, H, HRESULT, put_StillSize, (std::int32_t width, std::int32_t height), (width, height)) \
    X(IVelkorStillImage, Fwd, H, HRESULT, get_StillSize, (std::int32_t* width, std::int32_t* height), (width, height)) \
    X(IVelkorStillImage, Fwd, H, HRESULT, put_eStillSize, (std::uint32_t index), (index)) \
    X(IVelkorStillImage, Fwd, H, HRESULT, get_eStillSize, (std::uint32_t* index), (index)) \
    X(IVelkorStillImage, Fwd, V, std::uint32_t, get_StillResolutionNumber, (), ()) \
    X(IVelkorStillImage, Fwd, H, HRESULT, get_StillResolution, (std::uint32_t index, std::int32_t* width, std::int32_t* height), (index, width, height))

// get_SerialNumber: 32 bytes. get_ModelName: 64 bytes; both answers are always terminated.
#define LVX_SLOTS_IVelkorSerialNumber(X) \
    X(IVelkorSerialNumber, Fwd, H, HRESULT, get_SerialNumber, (char serial[32]), (serial)) \
    X(IVelkorSerialNumber, Fwd, H, HRESULT, get_ModelName, (char* name), (name))

#define LVX_SLOTS_IVelkorInternal(X) \
    X(IVelkorInternal, Fwd, C, std::int32_t, get_GrabStatus, (), ()) \
    X(IVelkorInternal, Fwd, V, std::int32_t, get_NominalFrameRate, (), ()) \
    X(IVelkorInternal, Fwd, V, std::int32_t, get_NominalFrameRateOf, (std::uint32_t index), (index)) \
    X(IVelkorInternal, Fwd, H, HRESULT, GetHistogramEx, (PLHistogramCallback fn, void* ctx, std::int32_t mode), (fn, ctx, mode)) \
    X(IVelkorInternal, Fwd, H, HRESULT, put_ModeTime, (std::int32_t trigger, std::uint32_t us), (trigger, us)) \
    X(IVelkorInternal, Fwd, H, HRESULT, get_ModeTime, (std::int32_t trigger, std::uint32_t* us), (trigger, us))

#define LVX_SLOTS_IVelkorProcessFlag(X) \
    X(IVelkorProcessFlag, Fwd, H, HRESULT, put_ProcessFlag, (std::uint8_t flags), (flags)) \
    X(IVelkorProcessFlag, Fwd, H, HRESULT, get_ProcessFlag, (std::int32_t* flags), (flags))

// get_PresetModelName: 64 characters, always terminated.
#define LVX_SLOTS_IVelkorPreset(X) \
    X(IVelkorPreset, Fwd, C, std::int32_t, get_PresetCount, (), ()) \
    X(IVelkorPreset, Fwd, H, HRESULT, get_PresetModelName, (plat::wchar16* name), (name)) \
    X(IVelkorPreset, Fwd, H, HRESULT, get_Preset, (std::uint32_t index, PresetRecord* record), (index, record)) \
    X(IVelkorPreset, Fwd, C, std::int32_t, SavePreset, (const plat::wchar16* name), (name)) \
    X(IVelkorPreset, Fwd, C, std::int32_t, LoadPreset, (std::int32_t index), (index)) \
    X(IVelkorPreset, Fwd, C, std::int32_t, OverwritePreset, (std::uint32_t index), (index)) \
    X(IVelkorPreset, Fwd, C, std::int32_t, put_Presets, (const PresetRecord* records, std::uint32_t count), (records, count))

#define LVX_SLOTS_IVelkorInternalInternal(X) \
    X(IVelkorInternalInternal, Fwd, H, HRESULT, put_GrabErrorCallback, (VelkorGrabErrorCallback fn, void* ctx), (fn, ctx)) \
    X(IVelkorInternalInternal, Fwd, H, HRESULT, EnableGrabErrorTolerance, (std::int32_t code), (code)) \
    X(IVelkorInternalInternal, Fwd, H, HRESULT, DisableGrabErrorTolerance, (std::int32_t code), (code)) \
    X(IVelkorInternalInternal, Split, H, HRESULT, InternalHook, (std::int32_t a, std::int32_t b, std::int32_t c), (a, b, c)) \
    X(IVelkorInternalInternal, Fwd, H, HRESULT, get_ModelInfo, (const ModelInfo** info), (info))

// get_FwVersion, get_HwVersion: 16 bytes; get_ProductionDate: 9 bytes; get_FpgaVersion: 16 bytes; each
// answer is always terminated.
#define LVX_SLOTS_IVelkorVersion(X) \
    X(IVelkorVersion, Fwd, H, HRESULT, get_FwVersion, (char version[16]), (version)) \
    X(IVelkorVersion, Fwd, H, HRESULT, get_HwVersion, (char version[16]), (version)) \
    X(IVelkorVersion, Fwd, H, HRESULT, get_ProductionDate, (char date[9]), (date)) \
    X(IVelkorVersion, Fwd, H, HRESULT, get_FpgaVersion, (char* version), (version)) \
    X(IVelkorVersion, Fwd, H, HRESULT, get_Revision, (std::uint16_t* revision), (revision))

// ST4PlusGuideState here answers S_OK while guiding and S_FALSE otherwise (VelkorImplBase's answers 1 and 0).
#define LVX_SLOTS_IVelkorST4(X) \
    X(IVelkorST4, Split, H, HRESULT, ST4PlusGuide, (std::uint32_t direction, std::uint32_t ms), (direction, ms)) \
    X(IVelkorST4, Split, H, HRESULT, ST4PlusGuideState, (), ())

#define LVX_SLOTS_IVelkorIndex(X) \
    X(IVelkorIndex, Fwd, H, HRESULT, get_Index, (std::int32_t* index), (index)) \
    X(IVelkorIndex, Fwd, H, HRESULT, reserved, (), ())
// clang-format on

// Every interface with an identifier, as (interface, its slot table).
#define LVX_VELKOR_INTERFACES(Y)                                                                             \
    Y(IVelkor, LVX_SLOTS_IVelkor)                                                                            \
    Y(IVelkorStillImage, LVX_SLOTS_IVelkorStillImage)                                                        \
    Y(IVelkorSerialNumber, LVX_SLOTS_IVelkorSerialNumber)                                                    \
    Y(IVelkorInternal, LVX_SLOTS_IVelkorInternal)                                                            \
    Y(IVelkorProcessFlag, LVX_SLOTS_IVelkorProcessFlag)                                                      \
    Y(IVelkorPreset, LVX_SLOTS_IVelkorPreset)                                                                \
    Y(IVelkorInternalInternal, LVX_SLOTS_IVelkorInternalInternal)                                            \
    Y(IVelkorVersion, LVX_SLOTS_IVelkorVersion)                                                              \
    Y(IVelkorST4, LVX_SLOTS_IVelkorST4)                                                                      \
    Y(IVelkorIndex, LVX_SLOTS_IVelkorIndex)

// ---- helpers of the generators ----
#define LVX_UNPAREN(...) __VA_ARGS__

// A pure declaration.
#define LVX_SLOT_PURE(iface, kind, result, type, name, params, args) virtual type name params = 0;

// The answer of a slot with nothing behind it: E_NOTIMPL, 0 or nothing.
#define LVX_SLOT_NONE_H return E_NOTIMPL;
#define LVX_SLOT_NONE_V return 0;
#define LVX_SLOT_NONE_C return 0;
#define LVX_SLOT_NONE_N return;
// The answer of a forwarder that has no camera object: E_UNEXPECTED, 0 for a plain value (a count or a
// maximum), or nothing.
#define LVX_SLOT_NOTARGET_H return E_UNEXPECTED;
#define LVX_SLOT_NOTARGET_V return 0;
#define LVX_SLOT_NOTARGET_C return E_UNEXPECTED;
#define LVX_SLOT_NOTARGET_N return;

// Forwarders. Inside a class deriving from an interface of the family, LVX_VELKOR_FORWARD(IVelkorVersion)
// defines every slot of that interface as the same slot called on `velkorTarget<IVelkorVersion>()`, which
// the class provides (the camera object's interface of that kind, or null when there is none: the slot
// then answers E_UNEXPECTED, 0 or nothing). Rule slots are computed on the forwarding object itself.
#define LVX_VELKOR_FORWARD(iface) LVX_SLOTS_##iface(LVX_FORWARD_SLOT)
#define LVX_FORWARD_SLOT(iface, kind, result, type, name, params, args)                                     \
    LVX_FORWARD_##kind(iface, result, type, name, params, args)
#define LVX_FORWARD_Fwd(iface, result, type, name, params, args)                                            \
    type name params override {                                                                              \
        iface* const velkorTarget_ = this->template velkorTarget<iface>();                                   \
        if (!velkorTarget_) { LVX_SLOT_NOTARGET_##result }                                                   \
        return velkorTarget_->name args;                                                                     \
    }
#define LVX_FORWARD_Split LVX_FORWARD_Fwd
#define LVX_FORWARD_End LVX_FORWARD_Fwd
#define LVX_FORWARD_Rule(iface, result, type, name, params, args)                                           \
    type name params override { return velkor_rule::name(this, LVX_UNPAREN args); }

// Number of slots of a table (after IUnknown's three).
#define LVX_SLOT_COUNT_ONE(iface, kind, result, type, name, params, args) +1
#define LVX_SLOT_COUNT(iface) (0 LVX_SLOTS_##iface(LVX_SLOT_COUNT_ONE))
