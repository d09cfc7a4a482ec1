// The EEPROM settings blob: round trip, header layout and every rejection.
#include "core/config/cfbz_blob.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace {

// Builds the 12-byte header alone: four magic bytes, then the packed and the text length, each
// with its low byte first. A length of 0x10000 is stored as 00 00 01 00.
std::vector<std::uint8_t> header(const char* magic, std::uint32_t packed, std::uint32_t text) {
    std::vector<std::uint8_t> h(12);
    std::memcpy(h.data(), magic, 4);
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = static_cast<std::uint8_t>(packed >> (8 * i));
        h[8 + i] = static_cast<std::uint8_t>(text >> (8 * i));
    }
    return h;
}

// The fixed seed gives the same bytes on every run. They cover the whole byte range, NUL included,
// and hardly compress.
std::string randomText(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(g());
    return s;
}

TEST(CfbzBlob, ThreeLettersHaveTheHeaderBeforeTheStream) {
    const std::vector<std::uint8_t> blob = CompressCfbz("abc");
    ASSERT_GT(blob.size(), 12u);
    EXPECT_EQ(std::memcmp(blob.data(), "CFBZ", 4), 0);
    const std::uint32_t packed = blob[4] | (blob[5] << 8) | (blob[6] << 16) | (blob[7] << 24);
    // The packed length counts the stream only, not the 12 header bytes.
    EXPECT_EQ(packed, blob.size() - 12);
    EXPECT_EQ(blob[8], 3);
    EXPECT_EQ(blob[9] | blob[10] | blob[11], 0);
    EXPECT_EQ(blob[12], 'B'); // a bzip2 stream with 900 kB blocks starts "BZh9"
    EXPECT_EQ(blob[13], 'Z');
    EXPECT_EQ(blob[14], 'h');
    EXPECT_EQ(blob[15], '9');
}

TEST(CfbzBlob, RoundTrip) {
    // The third text has the greatest length accepted, 0xFFFF, and packs to very little; the
    // random one tests arbitrary bytes.
    const std::string texts[] = {"a=1\n", "[camera]\nExpoTime=10000\nGain=100\n", std::string(0xFFFF, 'q'),
                                 randomText(3000, 7)};
    for (const std::string& t : texts) {
        std::vector<std::uint8_t> blob;
        ASSERT_EQ(EncodeCfbz(t, blob), S_OK);
        std::string back;
        ASSERT_TRUE(DecodeCfbz(blob.data(), blob.size(), back));
        EXPECT_EQ(back, t);
    }
}

TEST(CfbzBlob, HeaderLimits) {
    CfbzHeader h;
    struct Case {
        const char* magic;
        std::uint32_t packed, text;
        bool accepted;
    } cases[] = {{"CFBZ", 0xFFFF, 0xFFFF, true}, {"CFBZ", 1, 1, true},  {"CFBZ", 0x10000, 5, false},
                 {"CFBZ", 5, 0x10000, false},    {"CFBZ", 0, 5, false}, {"CFBZ", 5, 0, false},
                 {"CFBz", 5, 5, false},          {"BZh9", 5, 5, false}};
    for (const Case& c : cases) {
        const auto bytes = header(c.magic, c.packed, c.text);
        EXPECT_EQ(ReadCfbzHeader(bytes.data(), 12, &h), c.accepted) << c.packed << " " << c.text;
    }
    const auto bytes = header("CFBZ", 5, 5);
    EXPECT_FALSE(ReadCfbzHeader(bytes.data(), 11, &h)); // short read
}

TEST(CfbzBlob, DamagedBlobsAreRefused) {
    const std::string text = "[camera]\nExpoTime=10000\n";
    const std::vector<std::uint8_t> good = CompressCfbz(text);
    // A marker: the check after the damaged blobs shows that no refusal touched the caller's text.
    std::string out = "unchanged";
    {
        // The text length promises more than the stream holds.
        auto b = good;
        // The text has 24 bytes, so changing the lowest length byte is enough: 25 is claimed here
        // and 23 in the next block.
        b[8] = static_cast<std::uint8_t>(text.size() + 1);
        EXPECT_FALSE(DecodeCfbz(b.data(), b.size(), out));
    }
    {
        // ... or less.
        auto b = good;
        b[8] = static_cast<std::uint8_t>(text.size() - 1);
        EXPECT_FALSE(DecodeCfbz(b.data(), b.size(), out));
    }
    {
        // The packed length runs past the bytes that came back.
        auto b = good;
        b[4] = static_cast<std::uint8_t>(b[4] + 1);
        EXPECT_FALSE(DecodeCfbz(b.data(), b.size(), out));
    }
    {
        // A corrupt stream.
        auto b = good;
        // Lands in the middle of the stream: for n packed bytes the index is (12 + n) / 2 + 6, or
        // about 12 + n / 2, well clear of the header.
        b[b.size() / 2 + 6] ^= 0x5A;
        EXPECT_FALSE(DecodeCfbz(b.data(), b.size(), out));
    }
    EXPECT_EQ(out, "unchanged");
    CfbzHeader h;
    ASSERT_TRUE(ReadCfbzHeader(good.data(), good.size(), &h));
    // The header is valid here; the refusal comes from passing one byte less than the packed
    // length it states.
    EXPECT_FALSE(DecompressCfbz(h, good.data() + 12, h.packedLength - 1, out)); // exact length only
}

TEST(CfbzBlob, TextsThatCouldNotBeReadBackAreRefused) {
    // Filled beforehand, to show that a refusal empties the output and leaves no old bytes that
    // could be taken for a blob.
    std::vector<std::uint8_t> blob{1, 2, 3};
    EXPECT_EQ(EncodeCfbz("", blob), E_INVALIDARG);
    EXPECT_TRUE(blob.empty());
    // One byte over the limit. A run of one letter packs very small, so it is the text length that
    // is refused here.
    EXPECT_EQ(EncodeCfbz(std::string(0x10000, 'a'), blob), E_INVALIDARG);
    // Text below the limit whose compressed form reaches it.
    EXPECT_EQ(EncodeCfbz(randomText(0xFFF0, 3), blob), E_INVALIDARG);
    EXPECT_TRUE(blob.empty());
}

TEST(CfbzBlob, FitsInTheUserArea) {
    // With a first argument of 0, the largest size that fits is 65536 - 192 = 65344; 65345 is
    // already refused.
    EXPECT_TRUE(CfbzFits(0, 0x10000 - 192));
    EXPECT_FALSE(CfbzFits(0, 0x10000 - 191));
    EXPECT_TRUE(CfbzFits(100, 1000));
    EXPECT_FALSE(CfbzFits(-1, 10));
    // The two add up to more than a signed 32-bit integer can hold, so the check must not depend
    // on such a sum.
    EXPECT_FALSE(CfbzFits(0x7FFFFFFF, 1));
}

// Seeds for the blob decoder's fuzz target.
TEST(CfbzBlob, WritesSeedCorpus) {
    const char* dir = std::getenv("LUMIVEX_CORPUS_DIR");
    // Ordinary runs do not set the variable and so write no files.
    if (!dir) GTEST_SKIP();
    const std::filesystem::path out = std::filesystem::path(dir) / "fuzz_eeprom_blob";
    std::filesystem::create_directories(out);
    // Two valid blobs, and a bare header that promises the greatest lengths with no stream behind
    // it.
    const std::vector<std::uint8_t> seeds[] = {CompressCfbz("a=1\n"), CompressCfbz("[camera]\nGain=100\n"),
                                               header("CFBZ", 0xFFFF, 0xFFFF)};
    int i = 0;
    for (const auto& s : seeds) {
        // Files are named seed0, seed1 and so on; "wb" replaces those of an earlier run.
        std::FILE* f = std::fopen((out / ("seed" + std::to_string(i++))).string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(s.data(), 1, s.size(), f);
        std::fclose(f);
    }
}

} // namespace
