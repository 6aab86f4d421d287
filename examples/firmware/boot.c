/*
 * Start-up: the image's entry point. The loader fills .text, .rodata and .data and leaves .bss
 * and .far empty; .bss is cleared here and .far expanded from the compressed blocks of .cinit.
 *
 * .cinit holds the blocks and, from __TI_CINIT_Base to __TI_CINIT_Limit, a table of
 * {load address, run address} records. A block: handler index 0, the run delimiter D, then
 * tokens: a byte other than D is itself; D L (L 1..3) is L bytes of D; D L V (L 4..255) is L bytes
 * of V; D 0 H M V is H*256+M bytes of V; D 0 0 M X Y V is M*65536+X*256+Y bytes of V; D 0 0 0 ends
 * the block.
 */
#include <stdint.h>

struct SCinitRecord {
    const uint8_t *load;
    uint8_t *run;
};

extern const struct SCinitRecord __TI_CINIT_Base[], __TI_CINIT_Limit[];
extern uint32_t __bss_start[], __bss_end[];
extern uint32_t __stack_top[];

int main(void);

static void expand(const uint8_t *in, uint8_t *out)
{
    const uint8_t d = in[1];
    in += 2;
    for (;;) {
        uint32_t n;
        uint8_t v;
        if (in[0] != d) {
            *out++ = *in++;
            continue;
        }
        if (in[1] >= 1 && in[1] <= 3) {
            n = in[1], v = d, in += 2;
        } else if (in[1] >= 4) {
            n = in[1], v = in[2], in += 3;
        } else if (in[2] != 0) {
            n = (uint32_t)in[2] << 8 | in[3], v = in[4], in += 5;
        } else if (in[3] != 0) {
            n = (uint32_t)in[3] << 16 | (uint32_t)in[4] << 8 | in[5], v = in[6], in += 7;
        } else {
            return;
        }
        while (n--)
            *out++ = v;
    }
}

void _c_int00(void) __attribute__((naked, noreturn, section(".text.boot")));
void _c_int00(void)
{
    __asm__ volatile("ldr sp, =__stack_top\n\tb boot_c" ::: "memory");
}

void boot_c(void) __attribute__((noreturn, used));
void boot_c(void)
{
    for (uint32_t *p = __bss_start; p < __bss_end; ++p)
        *p = 0;
    for (const struct SCinitRecord *r = __TI_CINIT_Base; r < __TI_CINIT_Limit; ++r)
        if (r->load[0] == 0)
            expand(r->load, r->run);
    main();
    for (;;)
        __asm__ volatile("wfi");
}
