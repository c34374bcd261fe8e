/* A small AVR program for the ELF fixtures: initialised data (.data, run in RAM at
   0x800100, stored in flash after the code) and zeroed data (.bss, no file bytes). */
#include <stdint.h>

volatile uint8_t counter;
uint8_t history[64];
uint8_t steps[8] = {1, 2, 3, 5, 8, 13, 21, 34};

int main(void) {
    for (;;) {
        counter += steps[counter & 7];
        history[counter & 63] = counter;
    }
}
