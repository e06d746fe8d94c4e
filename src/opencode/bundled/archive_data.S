/* The engine release archive, placed in read-only data by the assembler so
   its tens of megabytes never pass through the C++ compiler. The build passes
   the archive's path as NUVRA_ENGINE_ARCHIVE_FILE. Mach-O prefixes C symbols
   with an underscore and names its sections differently from ELF. */
#if defined(__APPLE__)
#define SYMBOL(name) _##name
#define HIDE .private_extern
        .section __TEXT,__const
#else
#define SYMBOL(name) name
#define HIDE .hidden
        .section .rodata.nuvra_engine_archive,"a",@progbits
#endif

        .globl SYMBOL(nuvra_engine_archive)
        HIDE SYMBOL(nuvra_engine_archive)
        .globl SYMBOL(nuvra_engine_archive_size)
        HIDE SYMBOL(nuvra_engine_archive_size)

        .p2align 4
SYMBOL(nuvra_engine_archive):
        .incbin NUVRA_ENGINE_ARCHIVE_FILE
archive_end:

        .p2align 3
SYMBOL(nuvra_engine_archive_size):
        .quad archive_end - SYMBOL(nuvra_engine_archive)

#if !defined(__APPLE__)
        .section .note.GNU-stack,"",@progbits
#endif
