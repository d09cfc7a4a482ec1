// Declarations, inside BaseImpl, of the image-setting operations (ops_image.cpp), the device and raw-access
// operations (ops_device.cpp) and the camera options (options.cpp), with the little state they keep.
#pragma once

#include <memory>

// Holds, as one macro, the member declarations that a class body takes in by naming
// LVX_CAMERA_OPS_DECLS. The public part overrides interface methods; the private part holds the
// helpers they share, where REQUIRES(helper->Contexts()) marks a helper whose caller must already
// hold the context lock. Callbacks and user tables are kept beside opsMutex_, and a shared_ptr can
// name CameraUserTables while it is only declared. The types used must be declared before the
// macro is expanded, comments inside it must be block comments because the lines are joined, and
// it ends in public access for whatever follows.
struct CameraUserTables; // the user's linear tables and curves, owned (ops_image.cpp)

// clang-format off
#define LVX_CAMERA_OPS_DECLS                                                                                 \
  public:                                                                                                    \
    /* ---- image settings ---- */                                                                          \
    HRESULT put_eSize(std::uint32_t index) override;                                                         \
    HRESULT LevelRangeAuto() override;                                                                       \
    HRESULT GetHistogram(PLHistogramCallback fn, void* ctx) override;                                        \
    HRESULT GetHistogramEx(PLHistogramCallback fn, void* ctx, std::int32_t mode) override;                   \
    HRESULT put_ExpoCallback(VelkorExpoCallback fn, void* ctx) override;                                     \
    HRESULT get_AutoExpoEnable(std::int32_t* enable) override;                                               \
    HRESULT put_AutoExpoEnable(std::int32_t enable) override;                                                \
    HRESULT get_AutoExpoTarget(std::uint16_t* target) override;                                              \
    HRESULT put_AutoExpoTarget(std::uint16_t target) override;                                               \
    HRESULT AwbInit(VelkorWhiteBalanceGainCallback fn, void* ctx) override;                                  \
    HRESULT AwbOnce(VelkorTempTintCallback fn, void* ctx) override;                                          \
    HRESULT AbbOnce(VelkorBlackBalanceCallback fn, void* ctx) override;                                      \
    HRESULT put_AllRects(const RECT* rect) override;                                                         \
    HRESULT get_AllRects(RECT* rect) override;                                                               \
    HRESULT put_AWBRect(const RECT* rect) override;                                                          \
    HRESULT get_AWBRect(RECT* rect) override;                                                                \
    HRESULT put_AERect(const RECT* rect) override;                                                           \
    HRESULT get_AERect(RECT* rect) override;                                                                 \
    HRESULT put_ABBRect(const RECT* rect) override;                                                          \
    HRESULT get_ABBRect(RECT* rect) override;                                                                \
    HRESULT put_AERectBlink(std::int32_t on) override;                                                       \
    HRESULT get_AERectBlink(std::int32_t* on) override;                                                      \
    HRESULT put_VignetEnable(std::int32_t enable) override;                                                  \
    HRESULT get_VignetEnable(std::int32_t* enable) override;                                                 \
    HRESULT put_VignetAmount(double amount) override;                                                        \
    HRESULT get_VignetAmount(double* amount) override;                                                       \
    HRESULT put_VignetStart(double start) override;                                                          \
    HRESULT get_VignetStart(double* start) override;                                                         \
    HRESULT put_WhiteBalanceGain(const std::int32_t gain[3]) override;                                       \
    HRESULT get_WhiteBalanceGain(std::int32_t gain[3]) override;                                             \
    HRESULT put_TempTint(std::int32_t temperature, std::int32_t tint) override;                              \
    HRESULT get_TempTint(std::int32_t* temperature, std::int32_t* tint) override;                            \
    HRESULT put_InitWBGain(const std::uint16_t gain[3]) override;                                            \
    HRESULT put_BlackBalance(const std::uint16_t level[3]) override;                                         \
    HRESULT get_BlackBalance(std::uint16_t level[3]) override;                                               \
    HRESULT put_Hue(std::int32_t hue) override;                                                              \
    HRESULT get_Hue(std::int32_t* hue) override;                                                             \
    HRESULT put_Saturation(std::int32_t saturation) override;                                                \
    HRESULT get_Saturation(std::int32_t* saturation) override;                                               \
    HRESULT put_Brightness(std::int32_t brightness) override;                                                \
    HRESULT get_Brightness(std::int32_t* brightness) override;                                               \
    HRESULT put_Contrast(std::int32_t contrast) override;                                                    \
    HRESULT get_Contrast(std::int32_t* contrast) override;                                                   \
    HRESULT put_Gamma(std::int32_t gamma) override;                                                          \
    HRESULT get_Gamma(std::int32_t* gamma) override;                                                         \
    HRESULT get_ExpoTime(std::uint32_t* us) override;                                                        \
    HRESULT put_ExpoTime(std::uint32_t us) override;                                                         \
    HRESULT get_ExpoAGain(std::uint16_t* percent) override;                                                  \
    HRESULT put_ExpoAGain(std::uint16_t percent) override;                                                   \
    HRESULT get_RealExpoTime(std::uint32_t* us) override;                                                    \
    HRESULT put_AutoExpoMax(std::uint32_t maxTime, std::uint16_t maxGain) override;                          \
    HRESULT get_AutoExpoMax(std::uint32_t* maxTime, std::uint16_t* maxGain) override;                        \
    HRESULT put_AutoExpoMin(std::uint32_t minTime, std::uint16_t minGain) override;                          \
    HRESULT get_AutoExpoMin(std::uint32_t* minTime, std::uint16_t* minGain) override;                        \
    HRESULT put_Chrome(std::int32_t mono) override;                                                          \
    HRESULT get_Chrome(std::int32_t* mono) override;                                                         \
    HRESULT put_ChromeCallback(VelkorChromeCallback fn, void* ctx) override;                                 \
    HRESULT put_Negative(std::int32_t on) override;                                                          \
    HRESULT get_Negative(std::int32_t* on) override;                                                         \
    HRESULT put_VFlip(std::int32_t on) override;                                                             \
    HRESULT get_VFlip(std::int32_t* on) override;                                                            \
    HRESULT put_HFlip(std::int32_t on) override;                                                             \
    HRESULT get_HFlip(std::int32_t* on) override;                                                            \
    HRESULT put_ColorMatrix(const double matrix[9]) override;                                                \
    HRESULT put_Linear(const std::uint8_t* table8, const std::uint16_t* table16) override;                   \
    HRESULT put_Curve(const std::uint8_t* table8, const std::uint16_t* table16) override;                    \
    HRESULT put_ProcessFlag(std::uint8_t flags) override;                                                    \
    HRESULT get_ProcessFlag(std::int32_t* flags) override;                                                   \
    HRESULT put_HZ(std::int32_t mode) override;                                                              \
    HRESULT get_HZ(std::int32_t* mode) override;                                                             \
    HRESULT put_Skip(std::int32_t skip) override;                                                            \
    HRESULT get_Skip(std::int32_t* skip) override;                                                           \
    HRESULT put_LevelRange(const std::uint16_t low[4], const std::uint16_t high[4]) override;                \
    HRESULT get_LevelRange(std::uint16_t low[4], std::uint16_t high[4]) override;                            \
    HRESULT put_LevelRangeV2(std::uint16_t mode, const RECT* rect, const std::uint16_t low[4],               \
                             const std::uint16_t high[4]) override;                                          \
    HRESULT get_LevelRangeV2(std::uint16_t* mode, RECT* rect, std::uint16_t low[4],                          \
                             std::uint16_t high[4]) override;                                                \
    std::uint32_t get_MaxBitDepth() override;                                                                \
    HRESULT get_BitDepth(std::int32_t* depth) override;                                                      \
    HRESULT put_BitDepth(std::int32_t depth) override;                                                       \
    HRESULT get_PixelFormat(std::int32_t* format) override;                                                  \
    HRESULT put_PixelFormat(std::int32_t format) override;                                                   \
    /* ---- device and raw access ---- */                                                                   \
    HRESULT get_Temperature(std::int16_t* temperature) override;                                             \
    HRESULT put_Temperature(std::int16_t temperature) override;                                              \
    HRESULT get_Fan(std::uint16_t* level) override;                                                          \
    HRESULT put_Fan(std::int32_t level) override;                                                            \
    std::int32_t get_FanMaxSpeed() override;                                                                 \
    HRESULT get_TEC(std::int32_t* on) override;                                                              \
    HRESULT put_TEC(std::int32_t on) override;                                                               \
    HRESULT get_TECTarget(std::int32_t* target) override;                                                    \
    HRESULT put_TECTarget(std::int32_t target) override;                                                     \
    std::uint32_t get_MaxRetry() override;                                                                   \
    HRESULT put_Speed(std::uint16_t level) override;                                                         \
    HRESULT get_Speed(std::uint16_t* level) override;                                                        \
    std::int32_t get_NominalFrameRate() override;                                                            \
    std::int32_t get_NominalFrameRateOf(std::uint32_t index) override;                                       \
    HRESULT put_RealTime(std::int32_t mode) override;                                                        \
    HRESULT put_ModeTime(std::int32_t trigger, std::uint32_t us) override;                                   \
    HRESULT get_ModeTime(std::int32_t trigger, std::uint32_t* us) override;                                  \
    HRESULT write_Register(std::uint8_t high, std::uint8_t low, std::uint16_t value) override;               \
    HRESULT read_EEPROM(std::int32_t address, std::uint8_t* buffer, std::uint32_t length) override;          \
    HRESULT write_EEPROM(std::int32_t address, const std::uint8_t* buffer, std::uint32_t length) override;   \
    HRESULT read_Data(std::uint8_t* buffer, std::uint32_t length) override;                                  \
    HRESULT write_Data(const std::uint8_t* buffer, std::uint32_t length) override;                           \
    HRESULT read_Pipe(std::uint32_t pipe, void* buffer, std::uint32_t length) override;                      \
    HRESULT write_Pipe(std::uint32_t pipe, const void* buffer, std::uint32_t length) override;               \
    HRESULT wake_Pipe(std::uint16_t value) override;                                                         \
    HRESULT send_VendorRequest(std::uint8_t scramble, std::uint8_t bRequest, std::uint8_t direction,         \
                               std::uint16_t wIndex, std::uint16_t wValue, void* buffer,                     \
                               std::uint32_t length, std::uint32_t* transferred) override;                   \
    HRESULT DeviceReset() override;                                                                          \
    HRESULT write_Block(const void* buffer, std::uint32_t length, std::uint16_t index) override;             \
    std::uint32_t read_Block(void* buffer, std::uint32_t length, std::uint16_t index) override;              \
    HRESULT put_BlockControl(std::uint8_t value) override;                                                   \
    HRESULT get_BlockStatus() override;                                                                      \
    HRESULT put_BlockSelect(std::uint8_t value) override;                                                    \
    HRESULT send_EndRequest() override;                                                                      \
    HRESULT get_ModelValues(std::int32_t* a, std::int32_t* b, std::int32_t* c) override;                     \
    HRESULT get_SerialNumber(char serial[32]) override;                                                      \
    HRESULT get_ModelName(char* name) override;                                                              \
    HRESULT get_FwVersion(char version[16]) override;                                                        \
    HRESULT get_HwVersion(char version[16]) override;                                                        \
    HRESULT get_ProductionDate(char date[9]) override;                                                       \
    HRESULT get_FpgaVersion(char* version) override;                                                         \
    HRESULT get_Revision(std::uint16_t* revision) override;                                                  \
    HRESULT get_VidPid(std::uint16_t* vid, std::uint16_t* pid) override;                                     \
    HRESULT put_Name(const char* name) override;                                                             \
    HRESULT get_Name(char name[64]) override;                                                                \
    HRESULT get_ModelInfo(const ModelInfo** info) override;                                                  \
    HRESULT get_PixelSize(std::uint32_t index, float* x, float* y) override;                                 \
    HRESULT get_FocusMotor(VelkorFocusMotor* record) override;                                               \
    HRESULT get_RawFormat(std::uint32_t* fourCC, std::uint32_t* bits) override;                              \
    HRESULT put_GrabErrorCallback(VelkorGrabErrorCallback fn, void* ctx) override;                           \
    HRESULT EnableGrabErrorTolerance(std::int32_t code) override;                                            \
    HRESULT DisableGrabErrorTolerance(std::int32_t code) override;                                           \
    HRESULT FfcOnce() override;                                                                              \
    HRESULT DfcOnce() override;                                                                              \
    HRESULT get_FfcStatus(std::int32_t* status) override;                                                    \
    HRESULT put_FfcStatus(std::int32_t status) override;                                                     \
    HRESULT get_DfcStatus(std::int32_t* status) override;                                                    \
    HRESULT put_DfcStatus(std::int32_t status) override;                                                     \
    HRESULT DfcExport(const plat::wchar16* path) override;                                                   \
    HRESULT DfcImport(const plat::wchar16* path) override;                                                   \
    HRESULT FfcExport(const plat::wchar16* path) override;                                                   \
    HRESULT FfcImport(const plat::wchar16* path) override;                                                   \
    std::int32_t get_PresetCount() override;                                                                 \
    HRESULT get_PresetModelName(plat::wchar16* name) override;                                               \
    HRESULT get_Preset(std::uint32_t index, PresetRecord* record) override;                                  \
    std::int32_t SavePreset(const plat::wchar16* name) override;                                             \
    std::int32_t LoadPreset(std::int32_t index) override;                                                    \
    std::int32_t OverwritePreset(std::uint32_t index) override;                                              \
    std::int32_t put_Presets(const PresetRecord* records, std::uint32_t count) override;                     \
    HRESULT IoControl(std::uint32_t line, std::uint32_t code, std::int32_t in, std::int32_t* out) override;  \
    /* ---- options ---- */                                                                                  \
    HRESULT put_Option(std::uint32_t option, std::int32_t value) override;                                   \
    HRESULT get_Option(std::uint32_t option, std::int32_t* value) override;                                 \
    HRESULT putCameraOption(std::uint32_t option, std::int32_t value);                                       \
    HRESULT getCameraOption(std::uint32_t option, std::int32_t* value);                                      \
    /* a filter wheel's slot count and position, through its part */                                     \
    HRESULT putFILTERWHEELOption(std::uint32_t option, std::int32_t value);                                  \
    HRESULT getFILTERWHEELOption(std::uint32_t option, std::int32_t* value);                                 \
                                                                                                             \
  private:                                                                                                   \
    HRESULT putRect(int which, const RECT* rect) REQUIRES(helper->Contexts());                               \
    HRESULT getRect(int which, RECT* rect) REQUIRES(helper->Contexts());                                     \
    HRESULT putHsb(int which, std::int32_t value) REQUIRES(helper->Contexts());                              \
    HRESULT putToneSetting(bool contrast, std::int32_t value) REQUIRES(helper->Contexts());                  \
    HRESULT putMirrorBit(std::uint32_t bit, std::int32_t on) REQUIRES(helper->Contexts());                   \
    HRESULT getMirrorBit(std::uint32_t bit, std::int32_t* on) REQUIRES(helper->Contexts());                  \
    HRESULT putVignet(bool amount, double value) REQUIRES(helper->Contexts());                               \
    HRESULT putUserTables(bool linear, const std::uint8_t* table8, const std::uint16_t* table16)             \
        REQUIRES(helper->Contexts());                                                                        \
    HRESULT calibrationFile(bool dark, bool import, const plat::wchar16* path) REQUIRES(helper->Contexts()); \
    HRESULT plainRequest(std::uint8_t bRequest, std::uint8_t direction, std::uint16_t wValue,                \
                         std::uint16_t wIndex, void* data, std::uint32_t length, std::uint32_t* got);        \
    HRESULT versionString(std::uint8_t bRequest, char version[16]);                                          \
    HRESULT putRestartOption(std::uint32_t option, std::int32_t value);                                      \
    HRESULT UpdateDeviceRealtime();                                                                             \
    std::mutex opsMutex_; /* serialises the table setters and the cooler target */                           \
    VelkorGrabErrorCallback grabErrorCallback_ = nullptr;                                                    \
    void* grabErrorCtx_ = nullptr;                                                                           \
    std::shared_ptr<CameraUserTables> userTables_; /* guarded by opsMutex_ */                                 \
                                                                                                             \
  public:
// clang-format on
