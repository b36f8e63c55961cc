#!/usr/bin/env python3
"""Fails when a program or library of the bundle holds an instruction beyond the x86-64
baseline (SSE2), which a processor of the distribution's baseline cannot run.

  check-baseline-instructions.py BUNDLE_OR_FILE...

Every ELF file is disassembled (objdump -d) whole, but for ggml's CPU backend variants
(libggml-cpu-NAME.so, NAME other than x64): ggml loads each of those and calls its
ggml_backend_score, which checks the processor, and keeps only the best one the processor
runs. So in those only what runs before that choice counts: ggml_backend_score, the
library's initialisers (.init_array) and whatever they call inside the library.

lzcnt is allowed in miniaudio's FLAC decoder (functions named *dr_flac*), which uses it only
once CPUID has said the processor has it. tzcnt is allowed: the compiler emits it as "rep bsf" for generic x86-64, which a baseline
processor runs as bsf, with the same result for a nonzero operand.
"""
import os
import re
import subprocess
import sys

BEYOND = re.compile(
    r"^("
    # SSE3, SSSE3
    r"addsubp[sd]|h(add|sub)p[sd]|lddqu|movddup|movs[hl]dup|fisttp\w*|monitor\w*|mwait\w*|"
    r"pabs[bwd]|palignr|ph(add|sub)(w|d|sw)|pmaddubsw|pmulhrsw|pshufb|psign[bwd]|"
    # SSE4.1, SSE4.2
    r"blendv?p[sd]|dpp[sd]|extractps|insertps|movntdqa|mpsadbw|packusdw|pblendvb|pblendw|pcmpeqq|"
    r"pextr[bdq]|pinsr[bdq]|phminposuw|pmaxs[bd]|pmaxu[wd]|pmins[bd]|pminu[wd]|pmov[sz]x\w+|pmuldq|"
    r"pmulld|ptest|round[ps][sd]|crc32\w*|pcmp[ei]str[im]|pcmpgtq|"
    # POPCNT, LZCNT, BMI1, BMI2, MOVBE, ADX
    r"popcnt|lzcnt|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|movbe|adcx|adox|"
    # AES, PCLMUL, SHA, RDRAND, XSAVE, AMX, AVX-512 masks
    r"aes\w+|pclmul\w*|sha1\w+|sha256\w+|rdrand|rdseed|xgetbv|xsave\w*|xrstor\w*|"
    r"ldtilecfg|sttilecfg|tile\w+|tdp\w+|k(mov|and|andn|or|xor|xnor|not|shift\w*|test|ortest|add|unpck)\w*|"
    # AVX and later: every VEX or EVEX instruction (but verr and verw, which are of the 286)
    r"v(?!err$|erw$)\w+"
    r")$")

VARIANT = re.compile(r"^libggml-cpu-(?!x64\.so$)[\w-]+\.so$")
FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(?:(?:lock|rep[nez]*|bnd|notrack|data16|addr32|cs|ds|es|ss|fs|gs)\s+)*([a-z][\w.]*)(.*)$")
TARGET = re.compile(r"\b([0-9a-f]+) <([^>+]+)(?:\+0x[0-9a-f]+)?>")


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def disassemble(path):
    """{function: [(address, mnemonic, operands)]}, and {address: function}."""
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", path],
                         check=True, capture_output=True, text=True).stdout
    functions, starts, current = {}, {}, None
    for line in out.splitlines():
        m = FUNCTION.match(line)
        if m:
            current = m.group(2)
            functions.setdefault(current, [])
            starts[int(m.group(1), 16)] = current
            continue
        m = INSTRUCTION.match(line)
        if m and current is not None:
            functions[current].append((m.group(1), m.group(2), m.group(3)))
    return functions, starts


def initialisers(path):
    """The addresses in .init_array."""
    out = subprocess.run(["objdump", "-s", "-j", ".init_array", path], capture_output=True, text=True).stdout
    data = b""
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and re.fullmatch(r"[0-9a-f]+", parts[0]) and not line.startswith("Contents"):
            for word in parts[1:5]:
                if re.fullmatch(r"[0-9a-f]{1,8}", word):
                    data += bytes.fromhex(word)
    return [int.from_bytes(data[i:i + 8], "little") for i in range(0, len(data) - 7, 8)]


def reachable(functions, starts, roots):
    """The functions the roots call or jump to, transitively, within the file."""
    seen, todo = set(), [r for r in roots if r in functions]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        for _, mnemonic, operands in functions[name]:
            for m in TARGET.finditer(operands):
                target = starts.get(int(m.group(1), 16), m.group(2))
                if target in functions and target not in seen:
                    todo.append(target)
    return seen


def beyond(mnemonic):
    """Whether the mnemonic, or it without the operand-size suffix AT&T syntax may add, is beyond."""
    if mnemonic.startswith("tzcnt"):
        return False
    return bool(BEYOND.match(mnemonic) or (mnemonic[-1] in "bwlq" and BEYOND.match(mnemonic[:-1])))


def check(path):
    functions, starts = disassemble(path)
    name = os.path.basename(path)
    if VARIANT.match(name):
        roots = ["ggml_backend_score"] + [starts[a] for a in initialisers(path) if a in starts]
        if "ggml_backend_score" not in functions:
            return [f"{path}: a CPU variant without ggml_backend_score"]
        checked = reachable(functions, starts, roots)
    else:
        checked = functions.keys()
    found = []
    for function in sorted(checked):
        for address, mnemonic, _ in functions[function]:
            if beyond(mnemonic) and not (mnemonic.startswith("lzcnt") and "dr_flac" in function):
                found.append(f"{path}: {mnemonic} at {address} in {function}")
    return found


def main(args):
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    files = []
    for arg in args:
        if os.path.isdir(arg):
            for root, _, names in os.walk(arg):
                files += [os.path.join(root, n) for n in sorted(names)]
        else:
            files.append(arg)
    files = [f for f in files if os.path.isfile(f) and not os.path.islink(f) and is_elf(f)]
    if not files:
        print("no ELF file to check", file=sys.stderr)
        return 1
    problems = []
    for f in files:
        problems += check(f)
    for line in problems[:50]:
        print(line)
    if problems:
        print(f"{len(problems)} instructions beyond the x86-64 baseline")
        return 1
    print(f"{len(files)} files hold only x86-64 baseline instructions where any processor runs them")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
