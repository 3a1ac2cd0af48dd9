/* Register layouts of the cards: offsets from a card's base and the bits of its registers.
 * Constants only; usable from C and C++. */
#ifndef PORTVX_REGISTERS_H
#define PORTVX_REGISTERS_H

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
