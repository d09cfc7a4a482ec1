// The catalog rows as the camera line-up defines them, with the flags readers see after registration,
// derived here from the declared flags by the registration rules. Shared by the catalog tests.
#pragma once

#include <cstdint>

// Holds, as fixed data, what each catalog row should contain, so that tests can compare the live
// catalog with values written down apart from it. Every element of kExpectedModelRows fills these
// fields by position, so the field order here and the columns below must change together. The
// lookup tests walk the table, use the row number as an index into g_modelTable, and add up
// product ids and factory names to get the totals they expect. The data is inline constexpr, so it
// needs no setup and the files that include it share one read-only table.
struct ExpectedModelRow {
    // Equals the element's own position, 0 to 53 without gaps. The lookup tests index g_modelTable
    // with it unchecked, so inserting a row means renumbering those after it, and also the rows
    // named in the lookup test's own cases.
    int row;
    // Not a key: rows 8, 9 and 10 are all "Pilot1bC" and differ in product id, factory and flags.
    const char* name;
    // Set in every row. No id occurs twice in the table, counting both id columns: the lookup
    // tests expect each id to lead to its own row, so with a duplicate one of the two rows would
    // fail.
    std::uint16_t pid0;
    // Zero means the row has no second id, and the tests skip it then, because looking up 0x0000
    // must find no row. Only rows 7 (0xb136) and 14 (0x1367) have one, which is why 54 rows give
    // 56 ids.
    std::uint16_t pid1;
    // Rows may share a factory: rows 0 and 1 both name "ImplKelp1CV3::Create". The 54 rows name 32
    // different factories, the number the count test expects, so a row with a new factory changes
    // that number too.
    const char* factory;
    // Needs 64 bits, as some rows set bits above bit 31. A "(USB2.0)" row differs from its partner
    // in two bits: from row 0 to row 1, 0x24c9 becomes 0x2589 in the low half, with bit 6 cleared
    // and bit 8 set.
    std::uint64_t flags;   // as readers see them
    // In every row this is the low 32 bits of flags: row 27 has 0x1081482659 there and 0x81482659
    // here. Change both columns together. A literal too wide for this field does not compile,
    // since brace initialisation rejects narrowing.
    std::uint32_t flagsV1; // the short record's flags
    // Ranges from 2 to 4 in the table.
    std::uint32_t maxSpeed;
    // One to three sizes written as width x height, joined by commas without spaces. The smaller
    // ones can't be worked out by dividing the first: row 0 goes from 4640x3506 to 2304x1750, not
    // 2320x1753.
    const char* preview; // preview resolutions, largest first
    // Values such as 3.8 and 2.9 have no exact binary form, so a float widened to double would not
    // compare equal to them, while 3.75 and 9.0 would.
    double pixelSize;    // micrometres, square
    // 1 in the Arvo rows and 0 in the Brisk and Pilot rows.
    std::uint32_t maxFan;
};

// clang-format off
inline constexpr ExpectedModelRow kExpectedModelRows[] = {
    {0, "Arvo1C", 0x11ea, 0x0000, "ImplKelp1CV3::Create", 0x836b24c9ull, 0x836b24c9u, 3, "4640x3506,2304x1750,1536x1160", 3.8, 1},
    {1, "Arvo1C(USB2.0)", 0x11eb, 0x0000, "ImplKelp1CV3::Create", 0x836b2589ull, 0x836b2589u, 3, "4640x3506,2304x1750,1536x1160", 3.8, 1},
    {2, "Brisk1C", 0x11ca, 0x0000, "ImplSorrel1CV2::Create", 0x81484649ull, 0x81484649u, 2, "3040x2048,1520x1024", 2.4, 0},
    {3, "Brisk1C(USB2.0)", 0x11cb, 0x0000, "ImplSorrel1CV2::Create", 0x81484709ull, 0x81484709u, 2, "3040x2048,1520x1024", 2.4, 0},
    {4, "Brisk1M", 0x11cc, 0x0000, "ImplSorrel1MV2::Create", 0x81484659ull, 0x81484659u, 2, "3040x2048,1520x1024", 2.4, 0},
    {5, "Brisk1M(USB2.0)", 0x11cd, 0x0000, "ImplSorrel1MV2::Create", 0x81484719ull, 0x81484719u, 2, "3040x2048,1520x1024", 2.4, 0},
    {6, "Pilot1bM", 0xb124, 0x0000, "ImplUlmo1M::Create", 0x80402219ull, 0x80402219u, 4, "1280x960,640x480", 3.75, 0},
    {7, "Pilot1bM", 0xb134, 0xb136, "ImplUlmo1MV3::Create", 0x80682219ull, 0x80682219u, 4, "1280x960,640x480", 3.75, 0},
    {8, "Pilot1bC", 0xb122, 0x0000, "ImplUlmo1C::Create", 0x80400209ull, 0x80400209u, 4, "1280x960,640x480", 3.75, 0},
    {9, "Pilot1bC", 0xb123, 0x0000, "ImplUlmo1CV2::Create", 0x80402209ull, 0x80402209u, 4, "1280x960,640x480", 3.75, 0},
    {10, "Pilot1bC", 0xb133, 0x0000, "ImplUlmo1CV3::Create", 0x80682209ull, 0x80682209u, 4, "1280x960,640x480", 3.75, 0},
    {11, "Pilot1M", 0x1004, 0x0000, "ImplYarrow1M::Create", 0x80682219ull, 0x80682219u, 4, "1280x960,640x480", 3.75, 0},
    {12, "Pilot1C", 0x1003, 0x0000, "ImplYarrow1C::Create", 0x80682209ull, 0x80682209u, 4, "1280x960,640x480", 3.75, 0},
    {13, "Pilot2M", 0x10ff, 0x0000, "ImplYarrow2M::Create", 0x85482219ull, 0x85482219u, 2, "1920x1080", 2.9, 0},
    {14, "Pilot2C", 0x10fe, 0x1367, "ImplYarrow2C::Create", 0x85482209ull, 0x85482209u, 2, "1920x1080", 2.9, 0},
    {15, "Brisk2C", 0x1162, 0x0000, "ImplSorrel2C::Create", 0x85482669ull, 0x85482669u, 2, "1280x960,640x480", 3.75, 0},
    {16, "Brisk2C(USB2.0)", 0x1163, 0x0000, "ImplSorrel2C::Create", 0x85482729ull, 0x85482729u, 2, "1280x960,640x480", 3.75, 0},
    {17, "Brisk3C", 0x117a, 0x0000, "ImplSorrel3C::Create", 0x85482649ull, 0x85482649u, 2, "1920x1080", 3.75, 0},
    {18, "Brisk3C(USB2.0)", 0x117b, 0x0000, "ImplSorrel3C::Create", 0x85482709ull, 0x85482709u, 2, "1920x1080", 3.75, 0},
    {19, "Brisk1M", 0x115c, 0x0000, "ImplSorrel1M::Create", 0x81484259ull, 0x81484259u, 2, "3040x2048,1520x1024", 2.4, 0},
    {20, "Brisk1M(USB2.0)", 0x115d, 0x0000, "ImplSorrel1M::Create", 0x81484319ull, 0x81484319u, 2, "3040x2048,1520x1024", 2.4, 0},
    {21, "Brisk1C", 0x115a, 0x0000, "ImplSorrel1C::Create", 0x81484249ull, 0x81484249u, 2, "3040x2048,1520x1024", 2.4, 0},
    {22, "Brisk1C(USB2.0)", 0x115b, 0x0000, "ImplSorrel1C::Create", 0x81484309ull, 0x81484309u, 2, "3040x2048,1520x1024", 2.4, 0},
    {23, "Brisk4M", 0x1160, 0x0000, "ImplSorrel4M::Create", 0x85482659ull, 0x85482659u, 2, "1920x1080", 2.9, 0},
    {24, "Brisk4M(USB2.0)", 0x1161, 0x0000, "ImplSorrel4M::Create", 0x85482719ull, 0x85482719u, 2, "1920x1080", 2.9, 0},
    {25, "Brisk4C", 0x115e, 0x0000, "ImplSorrel4C::Create", 0x85482649ull, 0x85482649u, 2, "1920x1080", 2.9, 0},
    {26, "Brisk4C(USB2.0)", 0x115f, 0x0000, "ImplSorrel4C::Create", 0x85482709ull, 0x85482709u, 2, "1920x1080", 2.9, 0},
    {27, "Brisk5M", 0x1178, 0x0000, "ImplSorrel5M::Create", 0x1081482659ull, 0x81482659u, 2, "720x540", 6.9, 0},
    {28, "Brisk5M(USB2.0)", 0x1179, 0x0000, "ImplSorrel5M::Create", 0x1081482719ull, 0x81482719u, 2, "720x540", 6.9, 0},
    {29, "Brisk5C", 0x1176, 0x0000, "ImplSorrel5C::Create", 0x1081482649ull, 0x81482649u, 2, "720x540", 6.9, 0},
    {30, "Brisk5C(USB2.0)", 0x1177, 0x0000, "ImplSorrel5C::Create", 0x1081482709ull, 0x81482709u, 2, "720x540", 6.9, 0},
    {31, "Arvo1C", 0x106b, 0x0000, "ImplKelp1C::Create", 0x816b24c9ull, 0x816b24c9u, 3, "4640x3506,2304x1750,1536x1160", 3.8, 1},
    {32, "Arvo1C(USB2.0)", 0x1075, 0x0000, "ImplKelp1C::Create", 0x816b2589ull, 0x816b2589u, 3, "4640x3506,2304x1750,1536x1160", 3.8, 1},
    {33, "Arvo1M", 0x106d, 0x0000, "ImplKelp1M::Create", 0x816b24d9ull, 0x816b24d9u, 3, "4640x3506,2304x1750,1536x1160", 3.8, 1},
    {34, "Arvo1M(USB2.0)", 0x1076, 0x0000, "ImplKelp1M::Create", 0x816b2599ull, 0x816b2599u, 3, "4640x3506,2304x1750,1536x1160", 3.8, 1},
    {35, "Arvo1M", 0x11f6, 0x0000, "ImplKelp1MV3::Create", 0x836b24d9ull, 0x836b24d9u, 3, "4640x3506,2304x1750,1536x1160", 3.8, 1},
    {36, "Arvo1M(USB2.0)", 0x11f7, 0x0000, "ImplKelp1MV3::Create", 0x836b2599ull, 0x836b2599u, 3, "4640x3506,2304x1750,1536x1160", 3.8, 1},
    {37, "Arvo2C", 0x1249, 0x0000, "ImplKelp2C::Create", 0x10876b24c9ull, 0x876b24c9u, 2, "1600x1100", 9.0, 1},
    {38, "Arvo2C(USB2.0)", 0x124a, 0x0000, "ImplKelp2C::Create", 0x10876b2589ull, 0x876b2589u, 2, "1600x1100", 9.0, 1},
    {39, "Arvo2M", 0x124d, 0x0000, "ImplKelp2M::Create", 0x10876b24d9ull, 0x876b24d9u, 2, "1600x1100", 9.0, 1},
    {40, "Arvo2M(USB2.0)", 0x124e, 0x0000, "ImplKelp2M::Create", 0x10876b2599ull, 0x876b2599u, 2, "1600x1100", 9.0, 1},
    {41, "Arvo3C", 0x12b7, 0x0000, "ImplKelp3C::Create", 0x180876b84c9ull, 0x876b84c9u, 2, "6224x4168,3104x2084,2064x1386", 3.76, 1},
    {42, "Arvo3C(USB2.0)", 0x12b8, 0x0000, "ImplKelp3C::Create", 0x180876b8589ull, 0x876b8589u, 2, "6224x4168,3104x2084,2064x1386", 3.76, 1},
    {43, "Arvo4C", 0x12bb, 0x0000, "ImplKelp4C::Create", 0x180876b44c9ull, 0x876b44c9u, 2, "3008x3008,1488x1500,992x998", 3.76, 1},
    {44, "Arvo4C(USB2.0)", 0x12bc, 0x0000, "ImplKelp4C::Create", 0x180876b4589ull, 0x876b4589u, 2, "3008x3008,1488x1500,992x998", 3.76, 1},
    {45, "Arvo5C", 0x12e0, 0x0000, "ImplDune1C::Create", 0x180876b84c9ull, 0x876b84c9u, 2, "9568x6380,4784x3190,3184x2124", 3.76, 1},
    {46, "Arvo5C(USB2.0)", 0x12e1, 0x0000, "ImplDune1C::Create", 0x180876b8589ull, 0x876b8589u, 2, "9568x6380,4784x3190,3184x2124", 3.76, 1},
    {47, "Arvo5M", 0x12e2, 0x0000, "ImplDune1M::Create", 0x180876b84d9ull, 0x876b84d9u, 2, "9568x6380,4784x3190,3184x2124", 3.76, 1},
    {48, "Arvo5M(USB2.0)", 0x12e3, 0x0000, "ImplDune1M::Create", 0x180876b8599ull, 0x876b8599u, 2, "9568x6380,4784x3190,3184x2124", 3.76, 1},
    {49, "Arvo6C", 0x12e4, 0x0000, "ImplDune2C::Create", 0x180876b44c9ull, 0x876b44c9u, 2, "6064x4040,3024x2012,2016x1342", 5.94, 1},
    {50, "Arvo6C(USB2.0)", 0x12e5, 0x0000, "ImplDune2C::Create", 0x180876b4589ull, 0x876b4589u, 2, "6064x4040,3024x2012,2016x1342", 5.94, 1},
    {51, "Pilot1C", 0x1005, 0x0000, "ImplYarrow1CX::Create", 0x84482229ull, 0x84482229u, 2, "1280x960,640x480", 3.75, 0},
    {52, "Arvo3M", 0x12bf, 0x0000, "ImplKelp3M::Create", 0x180876b84d9ull, 0x876b84d9u, 2, "6224x4168,3104x2084,2064x1386", 3.76, 1},
    {53, "Arvo3M(USB2.0)", 0x12c0, 0x0000, "ImplKelp3M::Create", 0x180876b8599ull, 0x876b8599u, 2, "6224x4168,3104x2084,2064x1386", 3.76, 1},
};
// clang-format on
