// The control-request header every device operation builds, the per-session scrambling of register requests
// and the request codes of the device protocol.
#pragma once

#include <cstdint>

// 6-byte header of a control request; the data buffer and its length travel beside it.
struct VendorRequest {
    std::uint8_t direction; // kDirIn (device to host) or kDirOut (host to device)
    std::uint8_t bRequest;
    std::uint16_t wValue;
    std::uint16_t wIndex;
};
static_assert(sizeof(VendorRequest) == 6);

constexpr std::uint8_t kDirOut = 0;
constexpr std::uint8_t kDirIn = 1;

namespace usbproto {

// The two fixed masks of the register scrambling. The camera firmware (and the simulator) use the same ones.
constexpr std::uint16_t kScrambleMaskA = 0x5A3C;
constexpr std::uint16_t kScrambleMaskB = 0xC3A5;

// ScrambleKey of a session nonce: XOR mask A, rotate left 4 within 16 bits, XOR mask B, swap the bytes.
constexpr std::uint16_t ScrambleKey(std::uint16_t nonce) {
    std::uint16_t k = static_cast<std::uint16_t>(nonce ^ kScrambleMaskA);
    k = static_cast<std::uint16_t>((k << 4) | (k >> 12));
    k = static_cast<std::uint16_t>(k ^ kScrambleMaskB);
    return static_cast<std::uint16_t>((k << 8) | (k >> 8));
}

// Request codes.
constexpr std::uint8_t kReqSysInit = 0x01;
constexpr std::uint8_t kReqReadReg = 0x0A;
constexpr std::uint8_t kReqWriteReg = 0x0B;
constexpr std::uint8_t kReqReadFpga = 0x0C;
constexpr std::uint8_t kReqBoardWrite = 0x0D;
constexpr std::uint8_t kReqNonce = 0x16;
constexpr std::uint8_t kReqSysFini = 0x17;
constexpr std::uint8_t kReqEeprom = 0x20;
constexpr std::uint8_t kReqTemperature = 0x28;
constexpr std::uint8_t kReqCommit = 0x2A;
constexpr std::uint8_t kReqSt4Base = 0x82;
constexpr std::uint8_t kReqSetHeartbeat = 0x92;
constexpr std::uint8_t kReqGetHeartbeat = 0x93;
constexpr std::uint8_t kReqSetHwEvent = 0x94;
constexpr std::uint8_t kReqGetHwEvent = 0x95;
constexpr std::uint8_t kReqGamma = 0xD9;
constexpr std::uint8_t kReqBulkWrite = 0xDA;
constexpr std::uint8_t kReqReadData = 0xEB;
constexpr std::uint8_t kReqWriteData = 0xEC;
constexpr std::uint8_t kReqUserWrite = 0xEE;
constexpr std::uint8_t kReqUserRead = 0xEF;

constexpr std::uint8_t kStatusOk = 8; // status byte of an acknowledged request

// Register words of the device ready code and the FPGA version.
constexpr std::uint16_t kRegReady = 0xFFFF;
constexpr std::uint16_t kRegFpgaVersion = 0xFEFF;

// EEPROM block and user data area.
constexpr std::uint32_t kEepromBlockMax = 0x20000;
constexpr std::uint32_t kEepromChunk = 4096;
constexpr std::uint32_t kUserDataSize = 0x10000; // offsets travel in wValue
constexpr std::uint32_t kNameBlockSize = 192;
constexpr std::uint32_t kNameMax = 64; // bytes a reader takes from offset 8
inline constexpr char kNameTag[] = "$NAMEV1$";

} // namespace usbproto
