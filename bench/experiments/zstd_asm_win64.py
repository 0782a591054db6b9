# Run inside an unpacked zstd 1.5.4 source tree: lets its x86-64 assembly
# Huffman decoder build for Win64. The assembly follows the System V calling
# convention, so each loop is declared sysv_abi under its second (underscored)
# name and called through a small static function with the original name.
import re
p='lib/common/portability_macros.h'
s=open(p).read()
s=s.replace('#  if defined(__linux__) || defined(__linux) || defined(__APPLE__)\n','#  if defined(__linux__) || defined(__linux) || defined(__APPLE__) || defined(_WIN64)\n',1)
open(p,'w').write(s)
p='lib/decompress/huf_decompress.c'
s=open(p).read()
for x in ('X1','X2'):
    old='HUF_ASM_DECL void HUF_decompress4%s_usingDTable_internal_fast_asm_loop(HUF_DecompressFastArgs* args) ZSTDLIB_HIDDEN;'%x
    assert old in s
    new=('#if defined(_WIN64)\n'
         '__attribute__((sysv_abi)) void HUF_4%s_asm_sysv(HUF_DecompressFastArgs* args) __asm__("_HUF_decompress4%s_usingDTable_internal_fast_asm_loop");\n'
         'static void HUF_decompress4%s_usingDTable_internal_fast_asm_loop(HUF_DecompressFastArgs* args) { HUF_4%s_asm_sysv(args); }\n'
         '#else\n%s\n#endif')%(x,x,x,x,old)
    s=s.replace(old,new)
open(p,'w').write(s)
