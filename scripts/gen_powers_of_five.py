#!/usr/bin/env python3
# Writes json/JSONPowersOfFive.inc: for each decimal exponent q from -342 to
# 308, the 128 leading bits of 5^q (truncated; for q < 0 of 2^b / 5^-q, one
# unit above the floor), as two 64-bit words, high word first. The number
# reader multiplies a decimal mantissa by them to find the nearest double.
#   python3 scripts/gen_powers_of_five.py
import os

lines = []
for q in range(-342, 309):
    if q >= 0:
        power = 5 ** q
        while power < (1 << 127):
            power *= 2
        while power >= (1 << 128):
            power //= 2
    else:
        divisor = 5 ** -q
        z = divisor.bit_length()
        b = z + 127 if q >= -27 else 2 * z + 2 * 64
        power = (1 << b) // divisor + 1
        while power >= (1 << 128):
            power //= 2
    lines.append("    {0x%016xull, 0x%016xull},  // 5^%d" % (power >> 64, power & ((1 << 64) - 1), q))

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "json")
with open(os.path.join(folder, "JSONPowersOfFive.inc"), "w") as out:
    out.write("// Written by scripts/gen_powers_of_five.py; do not edit.\n")
    out.write("// 128-bit leading parts of 5^q for q = -342 ... 308, high word first.\n")
    out.write("\n".join(lines) + "\n")
print("wrote json/JSONPowersOfFive.inc")
