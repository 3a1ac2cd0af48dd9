// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// The 8255 rules of portvx/registers.h: control bytes, the port parts they make inputs, and the
// input bits of each port, as one table of literal bytes.
#include <gtest/gtest.h>

#include <cstdint>

#include "portvx/registers.h"

namespace {

struct Directions {
    const char* inputParts;
    unsigned inputs;  // PORTVX_8255_A_IN | ...
    uint8_t control;
    uint8_t inputBitsA, inputBitsB, inputBitsC;
};

// Every combination of the four parts' directions.
constexpr Directions kDirections[] = {
    {"none", 0x0, 0x80, 0x00, 0x00, 0x00},
    {"A", 0x1, 0x90, 0xFF, 0x00, 0x00},
    {"B", 0x2, 0x82, 0x00, 0xFF, 0x00},
    {"A, B", 0x3, 0x92, 0xFF, 0xFF, 0x00},
    {"C low", 0x4, 0x81, 0x00, 0x00, 0x0F},
    {"A, C low", 0x5, 0x91, 0xFF, 0x00, 0x0F},
    {"B, C low", 0x6, 0x83, 0x00, 0xFF, 0x0F},
    {"A, B, C low", 0x7, 0x93, 0xFF, 0xFF, 0x0F},
    {"C high", 0x8, 0x88, 0x00, 0x00, 0xF0},
    {"A, C high", 0x9, 0x98, 0xFF, 0x00, 0xF0},
    {"B, C high", 0xA, 0x8A, 0x00, 0xFF, 0xF0},
    {"A, B, C high", 0xB, 0x9A, 0xFF, 0xFF, 0xF0},
    {"C low, C high", 0xC, 0x89, 0x00, 0x00, 0xFF},
    {"A, C low, C high", 0xD, 0x99, 0xFF, 0x00, 0xFF},
    {"B, C low, C high", 0xE, 0x8B, 0x00, 0xFF, 0xFF},
    {"A, B, C low, C high", 0xF, 0x9B, 0xFF, 0xFF, 0xFF},
};

TEST(Ppi8255Rules, ControlBytesDirectionsAndInputBitsAgree) {
    for (const Directions& row : kDirections) {
        SCOPED_TRACE(row.inputParts);
        EXPECT_EQ(portvx_8255_control_byte(row.inputs), row.control);
        EXPECT_EQ(portvx_8255_inputs(row.control), row.inputs);
        EXPECT_EQ(portvx_8255_input_bits(row.control, PORTVX_8255_PORT_A), row.inputBitsA);
        EXPECT_EQ(portvx_8255_input_bits(row.control, PORTVX_8255_PORT_B), row.inputBitsB);
        EXPECT_EQ(portvx_8255_input_bits(row.control, PORTVX_8255_PORT_C), row.inputBitsC);
        // The control register itself is no port: it has no input lines.
        EXPECT_EQ(portvx_8255_input_bits(row.control, PORTVX_8255_CONTROL), 0x00);
    }
}

TEST(Ppi8255Rules, OnlyTheDirectionBitsOfAControlByteCount) {
    // Mode bits (6, 5, 2) and bit 7 say nothing about the directions of mode 0.
    EXPECT_EQ(portvx_8255_inputs(0xFF), PORTVX_8255_ALL_IN);
    EXPECT_EQ(portvx_8255_inputs(0x64), 0u);
    EXPECT_EQ(portvx_8255_input_bits(0x1B, PORTVX_8255_PORT_C), 0xFF);
    // Parts beyond the four give no bit of the control byte.
    EXPECT_EQ(portvx_8255_control_byte(0xF0), 0x80);
    EXPECT_EQ(portvx_8255_control_byte(PORTVX_8255_ALL_IN), PORTVX_8255_ALL_INPUTS);
}

TEST(Ppi8255Rules, PortCBitCommands) {
    struct Case {
        unsigned bit;
        bool set;
        uint8_t command;
    };
    for (const Case& c : {Case{0, true, 0x01}, Case{1, false, 0x02}, Case{4, true, 0x09},
                          Case{7, false, 0x0E}, Case{7, true, 0x0F}, Case{9, true, 0x03}}) {
        SCOPED_TRACE(c.bit);
        EXPECT_EQ(portvx_8255_port_c_bit(c.bit, c.set), c.command);
    }
}

}  // namespace
