// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: LGPL-2.1-or-later
/* Register layouts of the cards: offsets from a card's base and the bits of its registers, and
 * the 8255's rules between control bytes, port directions and input bits. Usable from C and C++. */
#ifndef PORTVX_REGISTERS_H
#define PORTVX_REGISTERS_H

/* ---- the kernel driver's probe ------------------------------------------------------------- */
/* An absolute port read (InPortB) of this port answers PORTVX_DRIVER_ABSENT while the kernel
 * driver is missing; so does every other port then. */
#define PORTVX_DRIVER_PROBE_PORT 0x61u
#define PORTVX_DRIVER_ABSENT 0xAA55u

/* ---- 8255 group: four byte registers at the card's group offset + 4 * group ---------------- */
#define PORTVX_8255_GROUP_SIZE 4u
#define PORTVX_8255_PORT_A 0x00u
#define PORTVX_8255_PORT_B 0x01u
#define PORTVX_8255_PORT_C 0x02u
#define PORTVX_8255_CONTROL 0x03u

/* Control byte with bit 7 set: mode set, directions in the bits below (a set bit: input). */
#define PORTVX_8255_MODE_SET 0x80u
#define PORTVX_8255_PORT_A_INPUT 0x10u
#define PORTVX_8255_PORT_C_HIGH_INPUT 0x08u
#define PORTVX_8255_PORT_B_INPUT 0x02u
#define PORTVX_8255_PORT_C_LOW_INPUT 0x01u
#define PORTVX_8255_ALL_INPUTS 0x9Bu
/* Control byte with bit 7 clear: sets (bit 0 = 1) or clears Port C bit (bits 1-3). */
#define PORTVX_8255_BIT_SET 0x01u

/* Directions of a group's four port parts as a mask of the parts that are inputs. */
#define PORTVX_8255_A_IN 0x1u
#define PORTVX_8255_B_IN 0x2u
#define PORTVX_8255_C_LOW_IN 0x4u
#define PORTVX_8255_C_HIGH_IN 0x8u
#define PORTVX_8255_ALL_IN 0xFu

/* The mode-set control byte (mode 0) for these input parts. */
static inline unsigned char portvx_8255_control_byte(unsigned inputs) {
    unsigned control = PORTVX_8255_MODE_SET;
    if (inputs & PORTVX_8255_A_IN)
        control |= PORTVX_8255_PORT_A_INPUT;
    if (inputs & PORTVX_8255_B_IN)
        control |= PORTVX_8255_PORT_B_INPUT;
    if (inputs & PORTVX_8255_C_LOW_IN)
        control |= PORTVX_8255_PORT_C_LOW_INPUT;
    if (inputs & PORTVX_8255_C_HIGH_IN)
        control |= PORTVX_8255_PORT_C_HIGH_INPUT;
    return (unsigned char)control;
}

/* The input parts a control byte sets (its mode bits and bit 7 play no part). */
static inline unsigned portvx_8255_inputs(unsigned char control) {
    unsigned inputs = 0;
    if (control & PORTVX_8255_PORT_A_INPUT)
        inputs |= PORTVX_8255_A_IN;
    if (control & PORTVX_8255_PORT_B_INPUT)
        inputs |= PORTVX_8255_B_IN;
    if (control & PORTVX_8255_PORT_C_LOW_INPUT)
        inputs |= PORTVX_8255_C_LOW_IN;
    if (control & PORTVX_8255_PORT_C_HIGH_INPUT)
        inputs |= PORTVX_8255_C_HIGH_IN;
    return inputs;
}

/* The control byte (bit 7 clear) that sets or clears one Port C bit (0-7). */
static inline unsigned char portvx_8255_port_c_bit(unsigned bit, int set) {
    return (unsigned char)(((bit & 7u) << 1) | (set ? PORTVX_8255_BIT_SET : 0u));
}

/* Every port read of the bench's driver asks for the port's input bits: inlined wherever the
 * compiler can (defined for the next function only). */
#if defined(__GNUC__)
#define PORTVX_ALWAYS_INLINE static inline __attribute__((always_inline))
#else
#define PORTVX_ALWAYS_INLINE static inline
#endif

/* The bits of a port (its register offset in the group: Port A, B or C) that are inputs under a
 * control byte; the control register has none. */
PORTVX_ALWAYS_INLINE unsigned char portvx_8255_input_bits(unsigned char control, unsigned port) {
    switch (port) {
        case PORTVX_8255_PORT_A:
            return (control & PORTVX_8255_PORT_A_INPUT) ? 0xFFu : 0x00u;
        case PORTVX_8255_PORT_B:
            return (control & PORTVX_8255_PORT_B_INPUT) ? 0xFFu : 0x00u;
        case PORTVX_8255_PORT_C:
            return (unsigned char)(((control & PORTVX_8255_PORT_C_LOW_INPUT) ? 0x0Fu : 0x00u) |
                                   ((control & PORTVX_8255_PORT_C_HIGH_INPUT) ? 0xF0u : 0x00u));
        default:
            return 0x00u;
    }
}
#undef PORTVX_ALWAYS_INLINE

/* ---- counter cards: card-level registers ------------------------------------------------- */
#define PORTVX_COUNTER_LINES 24
/* Byte: the card's interrupt output. */
#define PORTVX_COUNTER_INTERRUPT_ENABLE 0x28u
/* 32-bit: bit L, rising edges of line L are events. */
#define PORTVX_COUNTER_RISING_EVENTS 0x30u
/* 32-bit: bit L, falling edges of line L are events. */
#define PORTVX_COUNTER_FALLING_EVENTS 0x40u
/* 32-bit write: bit L starts (or restarts) line L's generator. */
#define PORTVX_COUNTER_START_MASK 0x50u
/* Byte: line events raise interrupts. */
#define PORTVX_COUNTER_EVENT_INTERRUPTS 0x60u
/* Generator and measurement ticks per second (31.25 MHz, 32 ns). */
#define PORTVX_COUNTER_TICK_HZ 31250000u

/* ---- counter cards: one block of registers per line, at BLOCK_SIZE * (line + 1) ----------- */
#define PORTVX_COUNTER_BLOCK_SIZE 0x100u
#define PORTVX_COUNTER_LINE_BLOCK(line) (PORTVX_COUNTER_BLOCK_SIZE * ((unsigned)(line) + 1u))
/* Byte: bit 7, the line's edges are events. */
#define PORTVX_LINE_EVENT_SETUP 0x04u
#define PORTVX_LINE_EVENTS_ON 0x80u
/* The set-up byte that turns a line's events on, as the cards are programmed: bit 7 and bit 1. */
#define PORTVX_LINE_EVENT_SETUP_ON 0x82u
/* Byte: pulses to send (1..255); bit 1 also lets the line's events interrupt. */
#define PORTVX_LINE_PULSE_COUNT 0x08u
#define PORTVX_LINE_INTERRUPT 0x02u
/* Byte: the generator's control; writing it stops the line. */
#define PORTVX_LINE_CONTROL 0x10u
#define PORTVX_LINE_HIGH_GOING 0x04u
#define PORTVX_LINE_CONTINUOUS 0x02u
/* 16-bit generator sides in ticks; writing the inactive side starts the line. */
#define PORTVX_LINE_INACTIVE_SIDE 0x20u
#define PORTVX_LINE_ACTIVE_SIDE 0x24u
/* Measurement reads: 16-bit sides (saturating), 32-bit period. */
#define PORTVX_LINE_LOW_SIDE 0x20u
#define PORTVX_LINE_HIGH_SIDE 0x24u
#define PORTVX_LINE_PWM_OTHER 0x30u
#define PORTVX_LINE_PWM_DUTY 0x34u
#define PORTVX_LINE_PERIOD 0x40u

/* ---- watchdog cards ------------------------------------------------------------------------ */
/* Byte at base + 4: bit 0 is set while the timer runs; the other bits read 0. */
#define PORTVX_WATCHDOG_STATUS 0x04u
#define PORTVX_WATCHDOG_RUNNING 0x01u

#endif /* PORTVX_REGISTERS_H */
