// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * list_and_walk: lists the installed cards, then walks one bit across Port A of an 8255 group
 * and shows what Port B reads back. With a wrap plug on the group (on the virtual bench:
 * `portvx-bench wrap CARD GROUP on`), Port B follows Port A line by line.
 *
 *   cc list_and_walk.c $(pkg-config --cflags --libs portvx) -o list_and_walk
 *   ./list_and_walk [CARD [GROUP]]
 */
#include <errno.h>
#include <portvx.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    PORT_A = 0,
    PORT_B = 1,
    CONTROL = 3,
    /* Mode 0: Port A output, Port B input, Port C output. */
    A_OUT_B_IN = 0x82,
};

static int parse_number(const char* text, long max, long* out) {
    char* end = NULL;
    errno = 0;
    long value = strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > max) return 0;
    *out = value;
    return 1;
}

static void print_byte(const char* label, unsigned value) {
    char bits[9];
    for (int i = 0; i < 8; ++i) bits[i] = (value & (0x80u >> i)) ? '1' : '0';
    bits[8] = '\0';
    printf("%s %s", label, bits);
}

static int list_cards(void) {
    char why[256] = "";
    int backend = PortvxGetBackend(why, sizeof why);
    printf("backend: %s (%s)\n",
           backend == PORTVX_BACKEND_BENCH      ? "bench"
           : backend == PORTVX_BACKEND_HARDWARE ? "hardware"
                                                : "none",
           why);
    int count = GetNumCards();
    printf("%d card(s)\n", count);
    for (int card = 0; card < count; ++card) {
        uint32_t id = 0, base = 0, size = 256;
        char name[256] = "";
        if (!QueryCardInfo(card, &id, &base, &size, name)) {
            printf("  card %d: query failed (error 0x%08X)\n", card, PortvxGetLastError());
            continue;
        }
        printf("  card %d: device %04X at %03X  %s\n", card, id, base, name);
    }
    return count;
}

static int walk_bit(int card, uint32_t group) {
    /* Where the groups are is the card's own: group g at first_offset + 4 * g. */
    uint32_t first_offset = 0;
    int groups = PortvxCardGroups(card, &first_offset);
    if (groups < 0 || group >= (uint32_t)groups) {
        fprintf(stderr, "card %d has no group %u (it has %d)\n", card, group, groups < 0 ? 0 : groups);
        return 1;
    }
    uint32_t first = first_offset + 4 * group;
    if (!RelOutPortB(card, first + CONTROL, A_OUT_B_IN)) {
        fprintf(stderr, "cannot program group %u of card %d (error 0x%08X)\n", group, card,
                PortvxGetLastError());
        return 1;
    }
    printf("walking a bit on card %d, group %u:\n", card, group);
    for (int line = 0; line < 8; ++line) {
        unsigned out = 1u << line;
        RelOutPortB(card, first + PORT_A, out);
        unsigned in = RelInPortB(card, first + PORT_B) & 0xFFu;
        print_byte("  A out", out);
        print_byte("   B in", in);
        printf("%s\n", in == out ? "   (follows)" : "");
    }
    return 0;
}

int main(int argc, char** argv) {
    long card = 0, group = 0;
    if (argc > 3 || (argc > 1 && !parse_number(argv[1], 1023, &card)) ||
        (argc > 2 && !parse_number(argv[2], 63, &group))) {
        fprintf(stderr, "usage: %s [CARD [GROUP]]\n", argv[0]);
        return 2;
    }
    int count = list_cards();
    if (card >= count) {
        fprintf(stderr, "no card %ld\n", card);
        return 1;
    }
    return walk_bit((int)card, (uint32_t)group);
}
