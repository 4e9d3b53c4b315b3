#include "gamefiles/xbe_reference.h"

// The standalone US disc (NTSC, 2002). Sections in header order; the build check compares
// all four numbers of every row.
const XbeReference kXbeReference = {
    0x00010000,    // base address
    0x4E540003,    // title id (NT-003)
    0x00000001,    // version
    "2002-03-14",  // build date
    {
        {".text", 0x00011000, 0x001C2E84, 0x00001000, 0x001C3000},
        {"D3D", 0x001D4000, 0x00017E58, 0x001C4000, 0x00018000},
        {"DSOUND", 0x001EC000, 0x0000C9A0, 0x001DC000, 0x0000D000},
        {"MMATRIX", 0x001F9000, 0x00003B10, 0x001E9000, 0x00004000},
        {"XGRPH", 0x001FD000, 0x00002E3C, 0x001ED000, 0x00003000},
        {"XPP", 0x00200000, 0x0000A574, 0x001F0000, 0x0000B000},
        {".rdata", 0x0020B000, 0x0004F2C8, 0x001FB000, 0x00050000},
        {".data", 0x0025B000, 0x000A1D40, 0x0024B000, 0x00021000},
        {"DOLBY", 0x002FD000, 0x00007B64, 0x0026C000, 0x00008000},
        {"$$XTIMAGE", 0x00305000, 0x00001000, 0x00274000, 0x00001000},
        {"$$XSIMAGE", 0x00306000, 0x00000800, 0x00275000, 0x00001000},
    },
};
