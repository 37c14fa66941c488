#!/usr/bin/env python3
"""SQL that fills a library with sounds named in one set of scripts.

Usage: script_names_seed.py HOME COUNT SCRIPTS
  SCRIPTS: "latin", "cjk" (Korean, Japanese and Chinese in turn) or
  "cjk-arabic" (the same and Arabic). Names and tags are stored decomposed
  (NFKD), as imports store them.
"""
import random
import sys
import unicodedata

home, count, scripts = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(20240501)
# Pools as a real library would draw from: common syllables and characters,
# not every code point of the blocks.
hangul = [chr(0xAC00 + rng.randrange(11172)) for _ in range(700)]
kana = [chr(c) for c in range(0x3041, 0x3097)] + [chr(c) for c in range(0x30A1, 0x30FB)]
han = [chr(0x4E00 + rng.randrange(20992)) for _ in range(1500)]
arabic = [chr(c) for c in range(0x0621, 0x064B)]
latin = ["Heavy", "Soft", "Distant", "Close", "Whoosh", "Rain", "Door", "Impact", "Riser", "Click", "Wind", "Bell"]
pools = [hangul, kana, han] + ([arabic] if scripts == "cjk-arabic" else [])


def word(pool, lo, hi):
    return "".join(rng.choice(pool) for _ in range(rng.randint(lo, hi)))


print("BEGIN;")
for i in range(1, count + 1):
    if scripts == "latin":
        name = f"{rng.choice(latin)} {rng.choice(latin)} {i}"
        tag = rng.choice(latin).lower()
    else:
        pool = pools[i % len(pools)]
        name = f"{word(pool, 2, 4)} {word(pool, 1, 3)} {i}"
        tag = word(pool, 2, 3)
    name = unicodedata.normalize("NFKD", name).replace("'", "''")
    tag = unicodedata.normalize("NFKD", tag).replace("'", "''")
    wave = ",".join(f"{((i * 37 + j * 53) % 97) / 100:.2f}" for j in range(200))
    print(f"INSERT INTO sounds (name, filename, filepath, category, tags, duration, file_size, waveform_data) "
          f"VALUES ('{name}', 'sound-{i}.mp3', '{home}/sfx-library/sound-{i}.mp3', 'Foley', "
          f"'[\"{tag}\"]', {0.5 + (i % 40) / 4.0}, 10000, '[{wave}]');")
print("COMMIT;")
