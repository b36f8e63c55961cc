#!/usr/bin/env bash
# The bundle's programs and libraries hold nothing beyond the x86-64 baseline where any
# processor runs them; and the check does fail: on FMA code in a program, and in a CPU
# variant's ggml_backend_score, but not in a variant's code that runs only once chosen.
set -u
check=$1 compiler=$2 bundle=$3
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { echo "FAIL: $1"; failed=$((failed + 1)); }

if out=$(python3 "$check" "$bundle"); then ok; else bad "the bundle: $out"; fi
for f in bin/zelvo bin/zelvo-ctl bin/whisper-server; do
  if [ -f "$bundle/$f" ]; then ok; else bad "$bundle/$f is missing"; fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat >"$scratch/fma.cpp" <<'CODE'
extern "C" __attribute__((target("avx2,fma"))) void fused(float* a, const float* b, int n) {
    for (int i = 0; i < n; ++i) a[i] = a[i] * b[i] + a[i];
}
CODE
cat >"$scratch/score.cpp" <<'CODE'
float weights[64];
extern "C" int ggml_backend_score() {
#ifdef SCORE_WITH_FMA
    float sum = 0;
    for (float w : weights) sum += w * w;
    return sum >= 0;
#else
    return 1;
#endif
}
CODE
# file | compiler flags | whether the check must pass | what it stands for
while IFS='|' read -r name flags pass what; do
  # shellcheck disable=SC2086 # the flags are separate words
  "$compiler" -shared -fPIC -O2 $flags -o "$scratch/$name" "$scratch/fma.cpp" "$scratch/score.cpp" 2>"$scratch/err" ||
    { bad "compiling $what: $(cat "$scratch/err")"; continue; }
  if python3 "$check" "$scratch/$name" >"$scratch/out"; then result=yes; else result=no; fi
  if [ "$result" = "$pass" ]; then ok; else bad "$what: the check said $(tail -1 "$scratch/out")"; fi
  rm -f "$scratch/$name"
done <<'CASES'
libplain.so||no|FMA code in an ordinary library
libggml-cpu-x64.so||no|FMA code in the baseline CPU variant
libggml-cpu-haswell.so||yes|FMA code in a variant that ggml loads only on processors with it
libggml-cpu-haswell.so|-mavx2 -mfma -DSCORE_WITH_FMA|no|a variant whose ggml_backend_score runs FMA code on any processor
CASES
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
